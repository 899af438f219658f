#pragma once
// CSession: the session above its feature controllers. It derives from the
// session core (session/SessionCore.h), creates the controllers and owns
// the state no feature owns yet; it dispatches every inbound frame (to its
// own members or a controller's) and drives the windows through the
// user-interface operations. Its member definitions live with their feature
// (net/, app/, login/, collab/, messages/, ...); this header groups them the
// same way.
#include "messages/AttachmentKind.h"
#include "net/Connection.h"
#include "net/FrameHold.h"
#include "net/ServerLink.h"
#include "net/Opcodes.h"
#include "net/WireProtocol.h"
#include "session/SessionCore.h"
#include "session/TextList.h"
#include "transfer/BodySink.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CPrompter;
class QTimer;
class CMainDlg;
class CProgressDlg;
class CNetworkWindow;
class CMessages;
class CSound;
class CTextPad;
class CWhiteboard;
class StoreFileReader;
enum class EncryptionMode : int;

struct ClassEntry {
    std::string name;
    std::string description;
    std::string host;
    std::int32_t port = 0;
    std::int32_t fifth = 0; // stored, not used
};

struct UrlEntry {
    std::string title;
    std::string address;
};

class CSession : public CSessionCore {
public:
    CSession(CServerLink& link, CPrompter& prompter);
    virtual ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // --- Windows the controller drives (registered by the application) ---
    void RegisterMainWindow(CMainDlg* dlg);
    void RegisterProgressDialog(CProgressDlg* dlg) { m_progressDlg = dlg; }
    void RegisterNetworkWindow(CNetworkWindow* w) { m_networkWindow = w; }
    CMainDlg* MainWindow() const { return m_mainDlg; }
    // The connection's life (its state, attempt, timers, back-off and seams).
    CConnection& Connection() { return m_conn; }
    const CConnection& Connection() const { return m_conn; }

    // --- Start-up and dispatch (session/CSession.cpp) ---
    void StartUp();
    void Dispatch(const WireMessage& frame);

    // --- Feature controllers (each built from the core, owning its state) ---
    CTextPad& TextPad() { return *m_textPad; }
    CMessages& Messages() { return *m_messages; }
    const CMessages& Messages() const { return *m_messages; }
    CWhiteboard& Whiteboard() { return *m_whiteboard; }
    CSound& Sound() { return *m_sound; }
    const CSound& Sound() const { return *m_sound; }

    // --- Frames and keepalive (net/Frames.cpp) ---
    void OnPing(const WireMessage& frame);

    // --- Server connection (net/Connect.cpp) ---
    void BeginConnect();
    void LaunchConnectWorker(const std::string& host, std::int32_t port);
    void CancelConnect();
    void OnConnected();
    void OnConnectTick();
    void CloseConnection();
    // Events of the network window, on the GUI thread.
    void OnConnectUnresolved(const std::shared_ptr<CConnection::Attempt>& attempt);
    void OnWorkerDone(const std::shared_ptr<CConnection::Attempt>& attempt);
    void OnWorkerWarning(const std::shared_ptr<CConnection::Attempt>& attempt,
                         const QString& text);
    void OnTimerTick();
    void OnSocketReadable();
    void OnNetError();
    // The server closed the connection.
    void OnServerClosed();
    // Nothing has come from the server for longer than its keepalives allow.
    void OnServerSilent();
    // A reconnection can log in again: this run's login is known.
    bool CanReconnect() const;
    // An attempt of a reconnection failed: the next one is scheduled. False
    // when not reconnecting.
    bool ReconnectFailed();
    // --- The connect's completion and encryption (net/SecureConnect.cpp) ---
    // The worker's socket, and its connect's end (network window events).
    void OnConnectStarted(const std::shared_ptr<CConnection::Attempt>& attempt, int fd, int error);
    void OnConnectFinished(int error);
    // After the connect: starts TLS unless the setting is Off (true: the
    // handshake goes on and ends in OnLinkEstablished or a refusal).
    bool StartSecureLink();
    void ContinueSecureLink();
    // The handshake's share of the connect's time-out.
    void OnHandshakeTick();
    void OnSecureLinkTimeout();
    // A new connection without TLS to a server that speaks the plain protocol.
    void ReconnectPlain();
    // The connection is ready for the first frame.
    void OnLinkEstablished();
    // Ends a connection that cannot be used any more (login/Login.cpp): closed
    // at once, the user logged out locally, the warning shown.
    void DropConnection(const QString& warning);
    // The close path (login/Login.cpp): what the core's EndConnection runs.
    void RunClosePath(const QString& warning, bool mayReconnect);

    // --- Settings (app/SettingsOps.cpp) ---
    bool LoadSettings(std::string& host, std::int32_t& port);
    void SaveServerOptions(const std::string& host, std::int32_t port);
    // The Options dialog's OK: checks the port; true when the dialog may close.
    bool ApplyServerOptions(const QString& hostText, const QString& portText);
    // The Options dialog's encryption setting and its Forget button.
    void SaveEncryptionOption(EncryptionMode mode);
    void ForgetServerFingerprint(const std::string& host, std::int32_t port);
    // The Options dialog over the main window, its OK and Forget connected here.
    void OpenOptions();

    // --- User-interface operations (app/UiOps.cpp) ---
    void SetStatus(const QString& text);
    void SetProgressRange(int low, int high);
    void StepProgress();
    void SetTitle(const QString& user = QString(), const QString& className = QString());
    void ApplyUiState(std::int32_t state, const QString& partner = QString());
    void SelectPage(int index);
    void OpenProgressDialog();
    void CloseProgressDialog();
    void SetProgressDialogText(const QString& text);
    void SetProgressDialogRange(int low, int high);
    void StepProgressDialog();
    // Something arrived for the user; while the main window is in the
    // background it asks for attention (chat lines and requests may also
    // raise a desktop notification naming the sender).
    void AlertArrival(Arrival what, const QString& sender = QString(),
                      const QString& text = QString());

    // --- Raw bodies (transfer/Transfer.cpp) ---
    // Bodies never hold the window: what is sent goes through the link's
    // outgoing queue as the socket takes it, what arrives is fed to a sink
    // (CBodySink) from the readable socket, and what the handler does with
    // it runs when it is whole, cancelled or cut.
    // Queues bytes behind everything queued; -1 without a connection.
    int SendRaw(const char* bytes, std::size_t n);
    // What became of a body sent: BodySend and BodySent (session/SessionCore.h).
    // Bytes of the body moved so far, and its size.
    using BodyProgress = std::function<void(std::int64_t done, std::int64_t size)>;
    // Checks the store file, then queues its body: the transfer's id, or 0
    // (nothing queued, no callback) when refused. `then` runs once its last
    // byte went, or when it was cut. The file is opened once: its size is
    // checked and its bytes are read through the same descriptor. A caller
    // that announces the size first opens the file itself and hands it over.
    std::uint64_t SendFileBody(std::int32_t size, std::string_view name, BodySent then,
                      BodyProgress progress = {});
    std::uint64_t SendFileBody(StoreFileReader file, BodySent then, BodyProgress progress = {});
    // After a header has announced `size` bytes: exactly that many go out, the file's as far
    // as it gives them, NULs for the rest. Whole, Inexact or Broken. The transfer's id.
    std::uint64_t SendAnnouncedBody(std::int32_t size, std::string_view name, BodySent then,
                                    BodyProgress progress = {});
    std::uint64_t SendAnnouncedBody(std::int32_t size, StoreFileReader file, BodySent then,
                                    BodyProgress progress = {});
    // A body held in memory: Whole or Broken.
    std::uint64_t SendMemoryBody(std::string bytes, BodySent then, BodyProgress progress = {});
    // Why a body that was sent got cut, as the user is told ("the connection failed ...").
    QString SendCutReason() const;
    // Hands the bytes behind the frame being handled to `sink`; a handler
    // calls it as its last step.
    void ReceiveBody(std::unique_ptr<CBodySink> sink);
    // The body into a store file, written through the one descriptor that
    // made it: Whole means every byte is in the file. A refused name or a
    // file that cannot be made still takes every byte off the connection.
    void ReceiveFileBody(std::int32_t size, std::string_view name,
                         std::function<void(BodyEnd)> then, BodyProgress progress = {});
    void ReceiveBodyInMemory(std::int32_t size, std::function<void(BodyEnd, std::string)> then);
    // Takes an announced body off the connection without keeping it.
    void DrainBody(std::int32_t size, std::function<void(BodyEnd)> then = {});
    bool ReceivingBody() const;
    // Why a received body was cut ("the sender stopped sending it", ...).
    QString ReceiveCutReason() const;
    // Why the last body that ended Unstored could not be kept ("the disk is
    // full", or the system's reason); its sink sets it before its end runs.
    QString ReceiveStoreReason() const;
    void SetReceiveStoreError(int error);
    // The transfers under way (Cancel beside the progress bar, and links in
    // the transcript): the latest one, or the one with this id. A receive
    // is drained and nothing of it kept; a send ends the connection.
    void CancelTransfer();
    void CancelTransfer(std::uint64_t id);
    // The id of the body being received.
    std::uint64_t ReceivingId() const;
    bool TransferRunning(std::uint64_t id) const;
    // A send failed or stalled (the link's callback): the close path follows.
    void OnSendFailed();
    // Every body under way is cut (the connection is ending).
    void CutTransfers();

    // --- Class list and login (login/Login.cpp) ---
    // `className` is the class's name as the class list gave it; without it
    // the name is read back out of the item's text, which a name that ends
    // in a blank or holds a "[" does not survive.
    void OnLoginButton(const std::optional<QString>& selectedItem, const QString& name,
                       const QString& password, const std::string* className = nullptr);
    void Login(const QString& itemText, const QString& name, const QString& password,
               const std::string* className = nullptr);
    void Logout();
    // Login and Reload leave the class the user is in: asked first, then
    // logged out, a chat ended here (its connection is about to be
    // replaced). False when the user stays (No, or the leader kept the group).
    bool LeaveClass(const QString& question);
    void ReloadClassList();
    void Quit();
    void OnClassList(const WireMessage& frame);
    void OnClassEntry(const WireMessage& frame);
    void OnLoggedOut(const WireMessage& frame);
    void OnLoginFailed(const WireMessage& frame);
    void OnMemberList(const WireMessage& frame);
    void OnMemberEntry(const WireMessage& frame);
    void OnLoginDone(const WireMessage& frame);
    // Overwrites and empties m_loginText, which may hold a password.
    void WipeLoginText();
    void OnClassListComplete();
    // The class list of a reconnection attempt is in: the login follows.
    void OnReconnectClassList();
    void ReconnectLogin();
    // The chat's end as the server's OP_DISCONNECT tells it, then a logout
    // or quit that waited for it.
    void OnDisconnect(const WireMessage& frame);
    void EndSession();
    // Login or Reload during a chat: ends it here before the connection is
    // replaced; false when the chat stays (the leader kept the group).
    bool AbandonChat();
    // The class-list server of the settings, as last loaded or saved: what
    // the Options dialog shows (m_serverHost and m_serverPort are the class
    // server's once a login has begun).
    std::string m_classListHost;
    std::int32_t m_classListPort = 0;

    // --- Reconnecting after a lost connection (login/Reconnect.cpp) ---
    // The login's password (wire bytes) is kept in memory for this run only.
    void RememberLogin(const std::string& password);
    void ForgetLogin();
    // Says that the connection was lost (and the chat with the partner, if any).
    // A reason other than a plain close (a silent server) is said as well.
    void AnnounceConnectionLost(const QString& chatPartner, const QString& reason = QString());
    void BeginReconnect();
    void ReconnectAttempt();
    // Reads the settings and connects to the class-list server they name.
    void ConnectToClassListServer();
    void FinishReconnect();
    // Stops reconnecting and forgets the password; with showLoginPage the
    // Login page shows, the name kept.
    void StopReconnect(bool showLoginPage);
    // The Reconnecting window's Cancel.
    void CancelReconnect();
    // The connection's (net/Connect.cpp), below everything that asks.
    bool Reconnecting() const;
    void RegisterReconnectDialog(class CReconnectDlg* dlg) { m_reconnectDlg = dlg; }
    class CReconnectDlg* m_reconnectDlg = nullptr;
    std::string m_rememberedPassword;

    // --- Users and groups directory (login/Directory.cpp) ---
    void OnDirectoryReset(const WireMessage& frame);
    void OnDirectoryAdd(const WireMessage& frame);
    void OnDirectoryUpdate(const WireMessage& frame);
    void OnDirectoryRemove(const WireMessage& frame);
    void ResetIndividualsList();
    void ResetGroupsList();

    // --- Chat requests and lifecycle (collab/Requests.cpp) ---
    // The Users and Groups page's Connect and Join on a row of its lists.
    void OnConnectButton(int row);
    void OnJoinButton(int row);
    void RequestChat(const QString& member);
    void RequestGroupJoin(std::int32_t group);
    void CreateGroup();
    void Disconnect();
    void OnChatRequest(const WireMessage& frame);
    void OnChatAccept(const WireMessage& frame);
    void OnChatRefuse(const WireMessage& frame);
    void OnGroupRequest(const WireMessage& frame);
    // The two requests are asked alike; `kind` holds what differs (Requests.cpp).
    void AskToAllow(const WireMessage& frame, const struct ChatRequestKind& kind);
    void OnGroupAccept(const WireMessage& frame);
    void OnGroupRefuse(const WireMessage& frame);
    void CloseWaitWindow();
    // The request waiting for its answer: a member's name (wire bytes) or a
    // group number. An answer to an earlier request is not its answer.
    std::string m_askedMember;
    std::int32_t m_askedGroup = 0;
    // The group of this user's group chat as the frames about it said (the
    // number of OP_LEADERSHIP, the group whose join was accepted); 0 unknown.
    std::int32_t m_groupNumber = 0;
    // The group this user is in: 0 outside a group chat or when not known.
    std::int32_t OwnGroup();
    // The names (wire bytes) of the others in a group, by the roster, sorted.
    std::vector<std::string> OthersInGroup(std::int32_t group);
    bool AnswersChatRequest(const std::string& answerer) const;
    bool AnswersGroupRequest(const std::string& answerer);
    // The local part of the end of a chat (save question, display back to
    // STATE_LOGGED_IN, input and transcript emptied, sounds deleted, windows
    // closed), without the pending logout or quit.
    void EndChatLocally();
    // The state change into a running chat with the partner (wire bytes).
    void EnterChat(std::string_view partner);
    // The window that waits for the answer to a request.
    void RegisterWaitDialog(class CWaitDlg* dlg) { m_waitDlg = dlg; }
    class CWaitDlg* m_waitDlg = nullptr;

    // --- Chat text and log (collab/ChatText.cpp) ---
    void OnChatText(const WireMessage& frame);
    void SaveChat();
    // The save dialog for chat lines taken earlier (nothing: the transcript's
    // lines when the dialog closes).
    // False only when the chosen file could not be written.
    bool SaveChatText(const std::optional<QString>& taken);
    void AnswerSaveChat(const QString& chat, bool yes);
    // False (after a warning) when the text has characters that cannot travel.
    bool SendChatLine(const QString& text);
    // True when every character of the text can travel; otherwise warns
    // "<what> contains characters that cannot be sent: ..." and returns false.
    bool CheckSendable(const QString& text, const QString& what);
    void AppendChatLine(const QString& name, const QString& text);

    // --- What happened in the chat, shown in the transcript (collab/ChatEvents.cpp) ---
    // An event line of (text, link target) pieces; local only, never sent.
    // With `replacing`, the line of that transfer becomes this one.
    void AppendChatEvent(const std::vector<std::pair<QString, QString>>& pieces,
                         std::uint64_t replacing = 0);
    // What came of a chat's transfer, said only while the chat runs (a
    // transfer cut after the chat ended has nothing to be said in).
    void AppendTransferEvent(const std::vector<std::pair<QString, QString>>& pieces,
                             std::uint64_t replacing = 0);
    // An event line's sentence saying who did it: "You <did>" for the user,
    // "<partner> <did>" in a chat with one member; in a group the frames do
    // not say who, and the sentence without anyone is taken.
    QString WhoDid(bool self, const QString& did, const QString& unknown) const;
    // The one member of a chat with one member; empty outside a chat and in
    // a group.
    QString ChatPartnerName() const;
    // The partner a group chat is entered with, where a chat with one member
    // has the member's name.
    static inline const QString kGroupPartner = QStringLiteral("Group");
    // A link of an event line was clicked: an address, or a file's Save or
    // Discard, or a sound's Play again.
    void OnTranscriptLink(const QString& href);
    // Opens a web address (a shared one, a course page, a link of the
    // transcript); anything else is never handed on.
    void OpenUrl(const QString& address);
    // A received file waits in the store for the user's Save or Discard.
    struct ChatFile {
        std::string store;
        std::int32_t size = 0;
        QString kind;   // what its content is, as file managers name it
        QString suffix; // that kind's extension, or empty
        QString from;   // who sent it, where the chat says (one member)
        bool open = true;
        std::uint64_t line = 0; // the tag of its line in the transcript
    };
    void OfferReceivedFile(const std::string& store, std::int32_t size,
                           std::uint64_t transfer = 0);
    // The line of a chat file on its way (transfer `id`), rewritten as it
    // moves; with a Cancel link while it can be cancelled.
    void ShowTransferLine(std::uint64_t id, const QString& text, bool cancellable);
    void SaveChatFile(std::size_t index);
    void DiscardChatFile(std::size_t index);
    // The file's line once it is decided: what came of it stands in place
    // of Save and Discard ("Saved as <path>", "Discarded").
    void SettleChatFileLine(const ChatFile& file, const QString& outcome);
    // At the chat's end: every file neither saved nor discarded is offered once more.
    void OfferUnsavedChatFiles();
    // The save dialog for a received file: false only when the chosen file
    // could not be written (a cancel is an answer too).
    bool ExportChatFile(const ChatFile& file);
    void AnswerUnsavedChatFile(const ChatFile& file, bool yes);
    std::vector<ChatFile> m_chatFiles;
    int m_chatFileSerial = 0;

    // --- Leadership (collab/Leadership.cpp) ---
    void OnLeadership(const WireMessage& frame);
    void OpenLeadershipWindow();
    void CloseLeadershipWindow();
    // With a name (wire bytes): hand the leadership on and leave; without: stay.
    void FinishLeadershipTransfer(const std::optional<std::string>& name);
    void RegisterLeaderDialog(class CLeaderDlg* dlg) { m_leaderDlg = dlg; }
    class CLeaderDlg* m_leaderDlg = nullptr;

    // --- Course pages and shared URLs (collab/CourseContent.cpp) ---
    void OnUrlList(const WireMessage& frame);
    void OnUrlEntry(const WireMessage& frame);
    void OnUrlListEnd(const WireMessage& frame);
    void OnShowUrl(const WireMessage& frame);
    void ViewContent(int row);
    // Opens the URL window; its OK shares the typed address.
    void ShareUrl();
    void ShareUrl(const QString& address);

    // --- File sharing (collab/FileShare.cpp) ---
    void OnFile(const WireMessage& frame);
    void SendFile();
    // The store operations built on the core's file dialogs (collab/FileDialogs.cpp).
    // Lets the user save a store file where they choose, proposing its store
    // name or `proposed`; false when a chosen place could not be written.
    // Saves a store file where the user chooses; a file that cannot be
    // written is reported with the system's reason. False only then.
    bool ExportFromStore(std::string_view name, const QString& proposed = QString());
    // "Couldn't save the file you selected." with the system's reason.
    void ReportSaveFailure(int error);

    // --- Store files still needed (session/CSession.cpp) ---
    // True while a window lists the store file or another feature keeps it.
    bool StoreNameInUse(const std::string& name) const;


    // --- Session data ---
    std::int32_t m_quitPending = 0;
    std::int32_t m_logoutPending = 0;
    std::int32_t m_progressDlgOpen = 0;
    std::int32_t m_waitingForAnswer = 0;
    std::string m_serverHost;
    std::int32_t m_serverPort = 0;
    std::int32_t m_classCount = 0;
    std::int32_t m_leaderGroup = 0;
    std::string m_loginText; // holds the password only until the frame is sent
    std::vector<ClassEntry> m_classTable;
    std::vector<UrlEntry> m_urlTable;
    TextList m_groupRoster;
    // Running counters of the class and course-page entries being received.
    std::int32_t m_classIndex = 0;
    std::int32_t m_urlCount = 0;

private:
    // Gives the whiteboard's controller what it uses of the session.
    void BindWhiteboard();
    void ProcessNextFrame();
    void ScheduleNextFrame();
    // Feeds the body being received from the buffer; true once it has ended
    // (the frames behind it may be taken), false while it waits for more.
    bool FeedBody();
    void EndBodyIn(BodyEnd how);
    void OnBodyStalled();
    // Whole frames (or, while a body is received, any byte) wait in the buffer.
    bool InputReady();
    std::uint64_t BeginTransfer(bool incoming);
    void EndTransfer(std::uint64_t id);
    std::uint64_t QueueOutgoingBody(std::int64_t size, CServerLink::BodySource source,
                                    std::function<BodySend(bool)> finish, BodySent then,
                                    BodyProgress progress);

    CMainDlg* m_mainDlg = nullptr;
    CProgressDlg* m_progressDlg = nullptr;
    CNetworkWindow* m_networkWindow = nullptr;
    // What the connect worker reports to, bound at construction.
    std::shared_ptr<const struct ConnectReports> m_connectReports;
    CFrameHold m_frameHold; // the frame reader's turns
    // Where the frame reader hands each frame: the dispatcher, bound at
    // construction (the reader sits below everything a frame reaches).
    std::function<void(const WireMessage&)> m_handleFrame;
    // Asks the frame reader for a turn (a body begun outside one): the
    // reader stands on the body transfers, which do not call it by name.
    std::function<void()> m_requestTurn;
    // The body being received, and its bookkeeping.
    std::unique_ptr<CBodySink> m_bodyIn;
    std::uint64_t m_bodyInId = 0;
    unsigned m_bodyInGeneration = 0;
    bool m_bodyInCancelled = false;
    bool m_bodyInStalled = false;
    int m_bodyInStoreError = 0;
    CBodyPace m_bodyPace;
    std::unique_ptr<QTimer> m_bodyStall;
    struct RunningTransfer {
        std::uint64_t id;
        bool incoming;
    };
    std::vector<RunningTransfer> m_transfers;
    std::uint64_t m_transferSerial = 0;
    bool m_sendCancelled = false;
    bool m_sendFailurePending = false;
    CConnection m_conn;
    std::unique_ptr<CMessages> m_messages;
    std::unique_ptr<CTextPad> m_textPad;
    std::unique_ptr<CWhiteboard> m_whiteboard;
    std::unique_ptr<CSound> m_sound;
};
