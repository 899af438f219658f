#pragma once
// CMessages: the stored messages. It owns the Messages tab's rows,
// the marks of what was read on this computer, the draft being written and
// the Read Message and Compose Message windows' objects; it handles the
// message frames, drives the windows through their named methods and is
// told what the user does by their signals. What it hears (the core's hooks,
// the windows' signals) is wired in MessageWiring.cpp; the other members are
// defined one file per flow: MessageList.cpp, ReadMarks.cpp, MessageRead.cpp,
// MessageReply.cpp, MessageCompose.cpp and MessageSend.cpp.
#include "messages/AttachmentKind.h"
#include "session/TextList.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class CSessionCore;
class CComposeDlg;
class CReadMsgDlg;
class CMessagesPage;
struct MessageDraft;
struct MessageEntry;
struct ReceivedAttachment;
struct WhiteboardSlot;
struct WireMessage;

// What the stored messages ask of the whiteboard and sound features and of
// the main window. The session binds it when it makes the controller, so this
// feature names none of them (they reach the draft through this controller).
struct MessageLinks {
    // The whiteboard slots; a message's whiteboards use slots 1 to 9.
    std::function<WhiteboardSlot&(int slot)> whiteboardSlot;
    // Opens the window of a slot with a new picture the user chooses; true
    // when it opened with one.
    std::function<bool(int slot)> openNewWhiteboard;
    std::function<void(int slot)> enableAttachCommand;
    std::function<void(int slot)> destroyWhiteboard;
    // A stored whiteboard in a free slot, to view (WB_SLOT_VIEW) or as a
    // draft's (WB_SLOT_DRAFT).
    std::function<void(const std::string& storeName, int purpose)> openStoredWhiteboard;
    // The Record Sound window for the draft, whether it is open for it, and
    // closing it.
    std::function<void()> openDraftSoundWindow;
    std::function<bool()> soundWindowForDraft;
    std::function<void()> closeSoundWindow;
    // A sound taken out of the draft leaves the sound window's list.
    std::function<void(const std::string& name)> unlistDraftSound;
    // Plays the store file "<name>.au.gsm".
    std::function<void(const std::string& name)> playSound;
    // The Messages tab's caption counts the unread listed messages.
    std::function<void(int count)> showUnread;
};

class CMessages {
public:
    CMessages(CSessionCore& core, MessageLinks links) : m_core(core), m_links(std::move(links)) {}
    CMessages(const CMessages&) = delete;
    CMessages& operator=(const CMessages&) = delete;

    // --- What it hears (MessageWiring.cpp) ---
    // The core's hooks: the login state, the user's logout, and the store
    // names its windows list. Called once by the session that makes it.
    void SubscribeToCore();
    // The windows (registered by the application and the main window): their
    // signals are connected to the members below.
    void RegisterComposeDialog(CComposeDlg* dlg);
    void RegisterReadDialog(CReadMsgDlg* dlg);
    void RegisterMessagesPage(CMessagesPage* page);
    CComposeDlg* ComposeDialog() const { return m_composeDlg; }
    CReadMsgDlg* ReadDialog() const { return m_readDlg; }

    // --- The list (MessageList.cpp) ---
    void OnMessageList(const WireMessage& frame);
    void OnMessageEntry(const WireMessage& frame);
    void OnMessageListEnd(const WireMessage& frame);
    void ReadSelectedMessage(int row);
    void DeleteSelectedMessage(int row);
    void ClearMessageList();
    // Rows of a list being received go into the list widget in batches (one
    // insertion for many rows): at the list's end, before any other frame is
    // handled, and when the event loop next runs. The rows carry only their
    // text; what the list draws besides (the date, the unread mark) is asked
    // of the row's number or place as it is drawn.
    void FlushMessageRows();
    bool RowsPending() const { return !m_pendingMessageRows.isEmpty(); }
    // What the list and the Read Message window show as a message's date.
    QString MessageDateText(const MessageEntry& entry);
    // The same for the list's row (empty for a row the list was not given).
    QString MessageDateTextOfRow(int row);

    // --- Messages read on this computer (ReadMarks.cpp): the list marks the
    // unread rows and the Messages tab counts them ---
    void LoadReadMarks();
    void MarkMessageRead(std::int32_t number);
    bool IsMessageUnread(std::int32_t number) const { return !m_readMessages.contains(number); }
    void UpdateUnreadCount();

    // --- Reading (MessageRead.cpp) ---
    void OnReadMessageReply(const WireMessage& frame);
    void FillReadDialog(const MessageEntry& entry, std::string_view body,
                        const std::vector<ReceivedAttachment>& attachments);
    // View Whiteboard, Hear Sound, Save File: the selected entry's store name.
    void OpenReadAttachment(AttachmentKind kind, const std::optional<std::string>& storeName);
    void CloseReadDialog();
    // The sender of the message the Read Message window shows; empty when none shows.
    QString ReadSender() const;

    // --- Replying (MessageReply.cpp): Reply (to the sender), Reply to All
    // (the sender and the other recipients), neither with the attachments,
    // and Forward (to no one yet, with the attachments) ---
    enum class ReplyKind { Sender, All, Forward };
    void BeginReply(ReplyKind kind);

    // --- Composing (MessageCompose.cpp) ---
    // Opens the compose window; false (after the warning) when one is open.
    bool BeginCompose();
    // The compose window's attachment lists, used by the sound and whiteboard
    // features too: add a name to the list of `kind`, or remove the entry
    // with exactly that text (case-insensitive); false when no compose window
    // is open or nothing was removed.
    bool AddDraftListEntry(AttachmentKind kind, const QString& name);
    bool RemoveDraftListEntry(AttachmentKind kind, const QString& name);
    bool ComposeWindowOpen() const;
    // A message window lists the store file (a draft's or a read message's
    // attachment; a sound's ".au.gsm" file counts as its name).
    bool ListsStoreName(const std::string& name) const;
    // The compose window's Send: reads the window, checks, hands over a draft.
    void SendCompose();
    void CancelCompose();
    // Escape or the close box of the compose window: Cancel, once the user
    // agrees to discard what was entered.
    void LeaveCompose();
    void AttachFileToDraft();
    void AttachNewWhiteboard();
    // Remove (or Backspace/Delete) on one of the compose window's lists.
    void RemoveSelectedDraftEntry(AttachmentKind kind);
    void RemoveDraftSound(const QString& name);
    // A double-click on an entry of the compose window's lists.
    void OpenDraftEntry(AttachmentKind kind, const QString& name);
    // The message windows follow the login: Send only while logged in; once
    // logged out the read window closes and the compose window closes too,
    // asking first when it holds a draft, whose store files go with it.
    void FollowLoginState(std::int32_t state);

    // --- Sending (MessageSend.cpp) ---
    void SendComposedMessage(const MessageDraft& draft);

    // The sounds of the draft (store names without ".au.gsm"), newest first:
    // the Record Sound window lists them in message mode.
    TextList m_draftAttachments;

private:
    void ConnectComposeDialog();
    void ConnectReadDialog();
    void AddMessageRow(const std::string& row, std::int32_t number, std::string_view date);
    QString DateText(std::int32_t number, std::string_view date);
    void RequestMessage(std::int32_t number);
    void DeleteMessage(std::int32_t number);
    void FillReplyDraft(const QString& recipients, const QString& subject, const QString& body,
                        TextList& names, const int counts[3]);
    void CloseDraftAfterLogout();
    void DiscardDraft();

    CSessionCore& m_core;
    MessageLinks m_links;
    CComposeDlg* m_composeDlg = nullptr;
    CReadMsgDlg* m_readDlg = nullptr;
    CMessagesPage* m_page = nullptr;
    std::unordered_set<std::int32_t> m_readMessages;
    QStringList m_pendingMessageRows;
    std::string m_messageRowBuffer; // each entry's row is made in it
    // The numbers of the listed messages in list order, the rows not yet in
    // the widget included, and their date fields end to end in one string.
    std::vector<std::int32_t> m_listedMessages;
    std::string m_listedDates;
    std::vector<std::size_t> m_listedDateEnds;
    // When each message without a date of its own was first listed here.
    std::unordered_map<std::int32_t, std::int64_t> m_messageFirstSeen;
    bool m_draftCheckPending = false;
    // Between OP_MESSAGE_LIST and OP_MESSAGE_LIST_END: the unread count is
    // brought up to date at the end; an entry outside a list (a message
    // stored meanwhile) updates it at once.
    bool m_messageListLoading = false;
    // A send broke the connection: the draft stays for the next login.
    bool m_keepDraftAfterLogout = false;
};
