#pragma once
// CSessionCore: what every feature controller is built from, and the part of
// the session that sits below them. It sends frames, asks the user (now or
// without waiting), holds the login state and names a feature reads, and
// offers the few session services a feature uses (chat event lines, bodies
// on the connection, the file dialogs). What happens to the session as a
// whole (the chat ends, the login state changes, the leadership moves, the
// connection goes) reaches the features through the hook lists below, which
// the controllers subscribe to: the core never names a feature.
//
// CSession derives from the core and binds the services it implements
// itself (SessionServices); a controller takes a CSessionCore& and never
// includes CSession.h.
#include "app/UiState.h"
#include "session/TextList.h"
#include "store/TempStore.h"
#include "transfer/BodySink.h"

#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CPrompter;
class CServerLink;
class StoreFileReader;
class QWidget;

// Something arrived for the user; while the main window is in the
// background it asks for attention.
enum class Arrival { ChatLine, Request, Url, File, Sound, Whiteboard, TextPad };

// An event line of the chat's transcript in pieces: each a text and the link
// it is (empty for plain text).
using EventPieces = std::vector<std::pair<QString, QString>>;

// Functions run in the order they subscribed, each time the hook is notified.
template <typename... Args> class CHookList {
public:
    void Subscribe(std::function<void(Args...)> fn) { m_fns.push_back(std::move(fn)); }
    void Notify(Args... args) const {
        for (const auto& fn : m_fns)
            fn(args...);
    }

private:
    std::vector<std::function<void(Args...)>> m_fns;
};

// What became of a body sent from a store file: every byte from the file; exactly `size`
// bytes but not as the file gave them (it shrank, grew or could not be read); nothing
// sent (a missing file, a size that does not match); cut by the connection failing.
enum class BodySend { Whole, Inexact, Refused, Broken };
using BodySent = std::function<void(BodySend)>;

// What the session tells its features.
struct SessionHooks {
    // The chat ended here (its local part: windows close, nothing is sent).
    CHookList<> chatEnded;
    // Later in the same end: the display is back to the Users page and
    // emptied, so what the chat kept (its sounds) goes.
    CHookList<> chatCleared;
    // m_isLeader changed.
    CHookList<> leadershipChanged;
    // The display follows a new login state (the state, or UI_STARTUP).
    CHookList<std::int32_t> loginStateChanged;
    // The connection ended (whatever the reason), before the display goes back.
    CHookList<> connectionGone;
    // The user logged out: the lists of the class are emptied.
    CHookList<> loggedOut;
    // Last in the chat's local end, once the display is back and emptied:
    // the windows the chat kept open (its shared whiteboard) close.
    CHookList<> chatWindowsClosing;
    // A sound's "Play again" in the transcript was clicked (its name as
    // listed, file-system form).
    CHookList<const std::string&> soundReplayRequested;
};

// Services a feature uses that the session implements with state of its own
// (the transcript, the transfers, the windows' store files). Bound once by
// CSession; a feature reaches them through the core's methods below.
struct SessionServices {
    std::function<void(bool self, const QString& did, const QString& unknown)> eventLine;
    std::function<void(std::string bytes, std::function<void()> sent)> sendBody;
    std::function<void(std::int32_t size, std::function<void(BodyEnd, std::string)> then)> takeBody;
    std::function<void(std::int32_t size, std::function<void(BodyEnd)> then)> dropBody;
    std::function<void(Arrival what)> alert;
    std::function<void()> resetProgress;
    std::function<bool(const std::string& name)> storeNameTaken;
    std::function<void(const QString& text)> status;
    std::function<void(const EventPieces& pieces, bool onlyInChat)> eventPieces;
    std::function<bool(StoreFileReader&& file,
                       std::function<void(BodySend, const QString& why)> sent)>
        sendFile;
    std::function<void(std::int32_t size, const std::string& file,
                       std::function<void(BodyEnd, const QString& why)> then)>
        takeFile;
    std::function<void(int low, int high)> progress;
    std::function<void()> progressStep;
    std::function<void(const QString& warning)> dropLink;
    std::function<void(std::unique_ptr<CBodySink> sink)> receiveInto;
    std::function<int(const char* bytes, std::size_t n)> queueRaw;
    std::function<void(std::int32_t size, StoreFileReader file, BodySent then)> sendStoreBody;
    std::function<void(std::string bytes, BodySent then)> sendHeldBody;
    std::function<bool(std::string_view name, const QString& proposed)> exportStoreFile;
};

class CSessionCore {
public:
    CSessionCore(CServerLink& link, CPrompter& prompter);
    virtual ~CSessionCore();
    CSessionCore(const CSessionCore&) = delete;
    CSessionCore& operator=(const CSessionCore&) = delete;
    using Arrival = ::Arrival;
    using BodySend = ::BodySend;
    using BodySent = ::BodySent;

    CServerLink& Link() const { return m_link; }
    CPrompter& Prompter() const { return m_prompter; }
    SessionHooks& Hooks() { return m_hooks; }
    // The window that owns a feature's windows (the main window), or null.
    QWidget* OwnerWindow() const { return m_ownerWindow; }

    // --- Frames ---
    void SendFrame(std::uint8_t opcode, std::string_view text);
    void SendFrame(std::uint8_t opcode, const QString& text);

    // --- Asking the user ---
    // Once the application is ending no further box is opened and every
    // question reads No.
    void ShowWarning(const QString& text);
    void ShowInfo(const QString& text);
    bool AskYesNo(const QString& text);
    // The yes/no question without waiting: `answered` runs once the user has
    // answered. Such questions are shown one at a time, in the order asked;
    // nothing else waits for them.
    void AskYesNoLater(const QString& text, std::function<void(bool)> answered);
    // The warning and information boxes that need only be shown: opened in
    // turn with the questions above, and the caller goes on at once. What a
    // frame's handler tells the user goes this way, so the frames behind it
    // are handled while the box is up.
    void ShowWarningLater(const QString& text);
    void ShowInfoLater(const QString& text);
    // Runs fn once every question asked with AskYesNoLater has been answered
    // (at once when none is open).
    void AfterLaterQuestions(std::function<void()> fn);
    bool AskText(const QString& prompt, QString& out);
    // The client's file dialogs (session/CoreFileDialogs.cpp). `filter` is a
    // Qt name filter list (empty: all files); `selectedFilter` gets the index
    // of the filter entry the chosen name matches. Nothing for Cancel.
    std::optional<QString> ChooseOpenFile(const QString& defaultName = QString(),
                                          const QString& filter = QString(),
                                          int* selectedFilter = nullptr);
    std::optional<QString> ChooseSaveFile(const QString& defaultName = QString(),
                                          const QString& filter = QString(),
                                          int* selectedFilter = nullptr);
    // " (<the system's reason>)" for a failed write, or nothing.
    static QString SaveFailureReason(int error);
    // The path last chosen in a file dialog, offered again when no name is given.
    QString m_fileDialogPath;

    // --- The end of the run ---
    // What ends the application's run; called once by RequestQuit.
    void SetQuitHandler(std::function<void()> fn) { m_quitHandler = std::move(fn); }
    void RequestQuit();
    bool QuitRequested() const { return m_quitRequested; }
    void FatalError(const QString& text);

    // --- The end of the connection (CSession binds its close path) ---
    // The one path of every failure that ends the connection, in any state:
    // the user is told once (in the Reconnecting window when the client logs
    // itself back in, otherwise with the warning), what a chat leaves is
    // offered without holding anything up, and the display goes back to the
    // Login page. mayReconnect: the client logs itself back in when it still
    // knows this run's login.
    void EndConnection(const QString& warning, bool mayReconnect);
    // A failure of the connection itself: what is under way is cut and says
    // so first, the connection is closed at once, then the close path.
    void FailConnection(const QString& warning);

    // --- The session's services (bound by CSession) ---
    // An event line of the chat's transcript saying who did it: "You <did>"
    // for the user, "<partner> <did>" in a chat with one member, `unknown`
    // in a group.
    void AddEventLine(bool self, const QString& did, const QString& unknown);
    // A body held in memory goes out behind everything queued; `sent` runs
    // once it went or was cut (a cut ends the connection, which says so).
    void SendBody(std::string bytes, std::function<void()> sent);
    // The announced body behind the frame being handled, into memory; a
    // handler calls it as its last step.
    void TakeBody(std::int32_t size, std::function<void(BodyEnd, std::string)> then);
    // Takes an announced body off the connection without keeping it; `then`
    // runs once it is off (or was cut).
    void DropBody(std::int32_t size, std::function<void(BodyEnd)> then = {});
    // Something of a feature arrived while the main window is in the background.
    void AlertFeatureArrival(Arrival what);
    // The progress bar back to empty after a body.
    void ResetProgress();
    // True while a window lists the store file or another feature keeps it.
    bool StoreNameTaken(const std::string& name) const;
    // A feature whose windows list store files says how to ask it;
    // StoreNameListed asks each of them (the session's StoreNameTaken does).
    void AddStoreNameLister(std::function<bool(const std::string& name)> lists);
    bool StoreNameListed(const std::string& name) const;
    // The status line and the main progress bar.
    void ShowStatus(const QString& text);
    void SetProgress(int low, int high);
    void StepProgressBar();
    // Ends the connection with a warning: what is on it cannot be followed.
    void DropLink(const QString& warning);
    // The bytes behind the frame being handled go to `sink`; a handler
    // calls it as its last step.
    void ReceiveInto(std::unique_ptr<CBodySink> sink);
    // Bytes behind everything queued; -1 without a connection.
    int QueueRaw(const char* bytes, std::size_t n);
    // After a header has announced `size` bytes: exactly that many go out,
    // the opened store file's as far as it gives them. Whole, Inexact or Broken.
    void SendStoreBody(std::int32_t size, StoreFileReader file, BodySent then);
    // A body held in memory, with what became of it: Whole or Broken.
    void SendHeldBody(std::string bytes, BodySent then);
    // Lets the user save a store file where they choose (proposing `proposed`
    // or its store name); false when the chosen place could not be written.
    bool ExportStoreFile(std::string_view name, const QString& proposed = QString());
    // An event line of the chat's transcript; the outcome of a transfer is
    // added only while the chat runs.
    void AddChatEventPieces(const EventPieces& pieces);
    void AddTransferOutcome(const EventPieces& pieces);
    // The open store file (the one whose size the frame just sent announced)
    // as that frame's body, behind everything queued: false (nothing queued,
    // `sent` never runs) when it is refused. `sent` runs once its last byte
    // went, or when it was cut, with why it was not sent whole ("the
    // connection failed ...").
    bool SendStoreFile(StoreFileReader&& file,
                       std::function<void(BodySend, const QString& why)> sent);
    // The announced body behind the frame being handled, into a store file (a
    // refused name still takes every byte off the connection); `then` gets
    // why it was cut or could not be kept. A handler calls it as its last step.
    void TakeStoreFile(std::int32_t size, const std::string& file,
                       std::function<void(BodyEnd, const QString& why)> then);

    // --- State and names a feature reads ---
    std::int32_t m_state = STATE_CLASS_LIST;
    std::int32_t m_isLeader = 0;
    std::string m_userName;
    // The user name last shown in the title (kept after a logout): default
    // names of saved files carry it.
    std::string m_titleUserName;
    // The store files of this run, deleted at its end at the latest.
    TextList m_tempFiles;
    // The class logged in to (wire bytes), its members and "<host>:<port>"
    // of the class-list server the class list came from.
    std::string m_className;
    TextList m_classMembers;
    std::string m_classListServer;

protected:
    void BindServices(SessionServices services) { m_services = std::move(services); }
    void SetOwnerWindow(QWidget* window) { m_ownerWindow = window; }
    // A frame could not be queued on a link that has failed.
    void SetSendFailedHandler(std::function<void()> fn) { m_sendFailed = std::move(fn); }
    // What EndConnection and FailConnection run.
    void SetClosePath(std::function<void(const QString&, bool)> end,
                      std::function<void(const QString&)> fail) {
        m_endConnection = std::move(end);
        m_failConnection = std::move(fail);
    }

    CServerLink& m_link;
    CPrompter& m_prompter;
    bool m_quitRequested = false;

private:
    void AskNextLater();

    SessionHooks m_hooks;
    SessionServices m_services;
    std::vector<std::function<bool(const std::string&)>> m_storeNameListers;
    QWidget* m_ownerWindow = nullptr;
    std::function<void()> m_quitHandler;
    std::function<void()> m_sendFailed;
    std::function<void(const QString&, bool)> m_endConnection;
    std::function<void(const QString&)> m_failConnection;
    // A question asked without waiting: a yes/no question, or a warning or
    // information box whose answer is only that it was closed.
    enum class LaterKind { YesNo, Warning, Info };
    struct LaterQuestion {
        LaterKind kind;
        QString text;
        std::function<void(bool)> answered; // may be empty for a box
    };
    std::deque<LaterQuestion> m_laterQuestions;
    bool m_laterQuestionOpen = false;
    bool m_askingLater = false; // inside AskNextLater: an answer given at once goes on in its loop
    std::vector<std::function<void()>> m_afterLaterQuestions;
};
