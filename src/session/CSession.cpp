// CSession as a whole: construction and destruction, the feature
// controllers, start-up, and the dispatcher generated from the opcode
// catalogue.
#include "session/CSession.h"

#include <QTimer>

#include "app/MainDlg.h"
#include "collab/LeaderDlg.h"
#include "collab/WaitDlg.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "net/NetworkWindow.h"
#include "sound/Sound.h"
#include "store/StoreNames.h"
#include "store/TempStore.h"
#include "textpad/TextPad.h"
#include "whiteboard/Whiteboard.h"

#include <array>

namespace {
using Handler = void (*)(CSession&, const WireMessage&);

// The owner column of the catalogue: the object whose member handles the
// frame. A feature controller gets one line here and its accessor on CSession.
#define VESTREL_OWNER_Session(s) (s)
#define VESTREL_OWNER_TextPad(s) ((s).TextPad())
#define VESTREL_OWNER_Messages(s) ((s).Messages())
#define VESTREL_OWNER_Whiteboard(s) ((s).Whiteboard())
#define VESTREL_OWNER_Sound(s) ((s).Sound())

constexpr std::array<Handler, 256> BuildHandlers() {
    std::array<Handler, 256> table{};
#define VESTREL_HANDLER_IN(v, name, owner, handler)                                                \
    table[v] = [](CSession& s, const WireMessage& f) { VESTREL_OWNER_##owner(s).handler(f); };
#define VESTREL_HANDLER_OUT(v, name)
    VESTREL_OPCODES(VESTREL_HANDLER_IN, VESTREL_HANDLER_OUT)
#undef VESTREL_HANDLER_IN
#undef VESTREL_HANDLER_OUT
    return table;
}

constexpr std::array<Handler, 256> kHandlers = BuildHandlers();
} // namespace

CSession::CSession(CServerLink& link, CPrompter& prompter) : CSessionCore(link, prompter) {
    m_link.SetSendFailedCallback([this] { OnSendFailed(); });
    SetSendFailedHandler([this] { OnSendFailed(); });
    m_handleFrame = [this](const WireMessage& frame) { Dispatch(frame); };
    m_requestTurn = [this] { ScheduleNextFrame(); };
    auto reports = std::make_shared<ConnectReports>();
    reports->warning = [this](const ConnectReports::Attempt& a, const QString& text) {
        OnWorkerWarning(a, text);
    };
    reports->done = [this](const ConnectReports::Attempt& a) { OnWorkerDone(a); };
    reports->unresolved = [this](const ConnectReports::Attempt& a) { OnConnectUnresolved(a); };
    reports->started = [this](const ConnectReports::Attempt& a, int fd, int status,
                              std::vector<NetAddress> rest) {
        if (m_conn.IsCurrent(a))
            a->moreAddresses = std::move(rest);
        OnConnectStarted(a, fd, status);
    };
    m_connectReports = std::move(reports);
    SetClosePath(
        [this](const QString& warning, bool mayReconnect) { RunClosePath(warning, mayReconnect); },
        [this](const QString& warning) {
            // What was under way says so first; nothing more goes
            // out on this connection; then the one close path (it
            // reconnects where it may, and tells the user once).
            CutTransfers();
            CloseConnection();
            RunClosePath(warning, true);
        });
    // What the features use of the session's own state.
    SessionServices services;
    services.eventLine = [this](bool self, const QString& did, const QString& unknown) {
        AppendChatEvent({{WhoDid(self, did, unknown), QString()}});
    };
    services.sendBody = [this](std::string bytes, std::function<void()> sent) {
        SendMemoryBody(std::move(bytes), [sent = std::move(sent)](BodySend) {
            if (sent)
                sent();
        });
    };
    services.takeBody = [this](std::int32_t size, std::function<void(BodyEnd, std::string)> then) {
        ReceiveBodyInMemory(size, std::move(then));
    };
    services.dropBody = [this](std::int32_t size, std::function<void(BodyEnd)> then) {
        DrainBody(size, std::move(then));
    };
    services.alert = [this](Arrival what) { AlertArrival(what); };
    services.resetProgress = [this] { SetProgressRange(0, 1); };
    services.storeNameTaken = [this](const std::string& name) { return StoreNameInUse(name); };
    services.status = [this](const QString& text) { SetStatus(text); };
    services.eventPieces = [this](const EventPieces& pieces, bool onlyInChat) {
        if (onlyInChat)
            AppendTransferEvent(pieces);
        else
            AppendChatEvent(pieces);
    };
    services.sendFile = [this](StoreFileReader&& file,
                               std::function<void(BodySend, const QString&)> sent) {
        return SendFileBody(std::move(file), [this, sent = std::move(sent)](BodySend result) {
                   sent(result, result == BodySend::Whole ? QString() : SendCutReason());
               }) != 0;
    };
    services.takeFile = [this](std::int32_t size, const std::string& file,
                               std::function<void(BodyEnd, const QString&)> then) {
        ReceiveFileBody(size, file, [this, then = std::move(then)](BodyEnd how) {
            then(how, how == BodyEnd::Cut        ? ReceiveCutReason()
                      : how == BodyEnd::Unstored ? ReceiveStoreReason()
                                                 : QString());
        });
    };
    services.progress = [this](int low, int high) { SetProgressRange(low, high); };
    services.progressStep = [this] { StepProgress(); };
    services.dropLink = [this](const QString& warning) { DropConnection(warning); };
    services.receiveInto = [this](std::unique_ptr<CBodySink> sink) {
        ReceiveBody(std::move(sink));
    };
    services.queueRaw = [this](const char* bytes, std::size_t n) { return SendRaw(bytes, n); };
    services.sendStoreBody = [this](std::int32_t size, StoreFileReader file, BodySent then) {
        SendAnnouncedBody(size, std::move(file), std::move(then));
    };
    services.sendHeldBody = [this](std::string bytes, BodySent then) {
        SendMemoryBody(std::move(bytes), std::move(then));
    };
    services.exportStoreFile = [this](std::string_view name, const QString& proposed) {
        return ExportFromStore(name, proposed);
    };
    BindServices(std::move(services));
    // What the stored messages use of the whiteboard and sound features and
    // of the main window.
    MessageLinks links;
    links.whiteboardSlot = [this](int slot) -> WhiteboardSlot& {
        return Whiteboard().m_whiteboardSlots[static_cast<std::size_t>(slot)];
    };
    links.openNewWhiteboard = [this](int slot) {
        return Whiteboard().OpenWhiteboardWindow(std::nullopt, slot);
    };
    links.enableAttachCommand = [this](int slot) { Whiteboard().EnableAttachCommand(slot); };
    links.destroyWhiteboard = [this](int slot) { Whiteboard().DestroyWhiteboardWindow(slot); };
    links.openStoredWhiteboard = [this](const std::string& name, int purpose) {
        Whiteboard().OpenStoredWhiteboard(name, purpose);
    };
    links.openDraftSoundWindow = [this] { m_sound->OpenDialog(false); };
    links.soundWindowForDraft = [this] { return m_sound->InMessageMode(); };
    links.closeSoundWindow = [this] { m_sound->CloseDialog(); };
    links.unlistDraftSound = [this](const std::string& name) { m_sound->RemoveFromDialog(name); };
    links.playSound = [this](const std::string& name) { m_sound->PlayStoredSound(name); };
    links.showUnread = [this](int count) {
        if (m_mainDlg)
            m_mainDlg->SetUnreadMessages(count);
    };
    m_messages = std::make_unique<CMessages>(*this, std::move(links));
    m_messages->SubscribeToCore();
    m_textPad = std::make_unique<CTextPad>(*this);
    m_whiteboard = std::make_unique<CWhiteboard>(*this);
    BindWhiteboard();
    m_sound = std::make_unique<CSound>(*this);
    // The sound window in message mode lists the draft's sounds and adds its
    // recordings to the draft.
    m_sound->draftSounds = [this]() -> const TextList& { return m_messages->m_draftAttachments; };
    m_sound->addDraftSound = [this](const std::string& name) {
        m_messages->m_draftAttachments.PushFront(name);
        m_messages->AddDraftListEntry(ATTACH_SOUND, QString::fromStdString(name));
    };
}

// What the whiteboard uses of the session and of the stored messages.
void CSession::BindWhiteboard() {
    CWhiteboard& wb = *m_whiteboard;
    wb.showStatus = [this](const QString& text) { SetStatus(text); };
    wb.eventText = [this](const QString& text) { AppendChatEvent({{text, QString()}}); };
    wb.transferText = [this](const QString& text) { AppendTransferEvent({{text, QString()}}); };
    wb.sendPicture = [this](std::string bytes,
                            std::function<void(std::optional<QString>)> sent) {
        SendMemoryBody(std::move(bytes), [this, sent = std::move(sent)](BodySend result) {
            sent(result == BodySend::Whole ? std::nullopt
                                           : std::optional<QString>(SendCutReason()));
        });
    };
    wb.receivePicture = [this](std::int32_t size, const std::string& name,
                               std::function<void(BodyEnd, const QString&)> then) {
        auto ended = [this, then = std::move(then)](BodyEnd how) {
            then(how, how == BodyEnd::Cut        ? ReceiveCutReason()
                      : how == BodyEnd::Unstored ? ReceiveStoreReason()
                                                 : QString());
        };
        if (name.empty())
            DrainBody(size, std::move(ended));
        else
            ReceiveFileBody(size, name, std::move(ended));
    };
    wb.addDraftWhiteboard = [this](const QString& name) {
        Messages().AddDraftListEntry(ATTACH_WHITEBOARD, name);
    };
    wb.viewedMessageSender = [this] { return Messages().ReadSender(); };
    wb.floatingWindows = [this] {
        std::vector<QWidget*> windows;
        if (m_waitDlg && m_waitDlg->Window())
            windows.push_back(m_waitDlg->Window());
        if (m_leaderDlg && m_leaderDlg->Window())
            windows.push_back(m_leaderDlg->Window());
        return windows;
    };
}

void CSession::RegisterMainWindow(CMainDlg* dlg) {
    m_mainDlg = dlg;
    SetOwnerWindow(dlg);
    m_messages->RegisterMessagesPage(dlg ? dlg->MessagesPage() : nullptr);
}

CSession::~CSession() {
    // What is under way is dropped untold: nobody is left to tell. A body's
    // store file is closed before the store is removed.
    m_link.ForgetSends();
    m_bodyIn.reset();
    ForgetLogin();
    std::string name;
    while (m_tempFiles.PopLast(name))
        DeleteStoreFile(name);
    RemoveTempStore();
}

// A store file still needed: one the client keeps for itself, a chat's or
// the draft's sound, or one a feature's window lists (the message windows
// register theirs). A file attached under such a name goes to a derived name
// instead of replacing it.
bool CSession::StoreNameInUse(const std::string& name) const {
    if (ReservedStoreName(name))
        return true;
    const std::string_view n = name;
    if (n.ends_with(kSoundSuffix)) {
        const std::string sound = name.substr(0, name.size() - kSoundSuffix.size());
        if (m_sound->ListsChatSound(sound) || m_messages->m_draftAttachments.Contains(sound))
            return true;
    }
    return StoreNameListed(name);
}

void CSession::StartUp() {
    if (!AskYesNo(QStringLiteral(
            "Attention: All actions, conversations and documents created using Vestrel are stored "
            "and monitored. In continuing to use the application you are agreeing to these terms. "
            "Do you accept?"))) {
        RequestQuit();
        return;
    }
    std::string host;
    std::int32_t port = 0;
    if (!LoadSettings(host, port))
        return;
    m_serverHost = host;
    m_serverPort = port;
    // Without the store nothing that travels as a body can be kept or sent:
    // the user is told now, not by each file that goes missing later.
    int storeError = 0;
    std::string storeParent;
    if (!CreateTempStore(&storeError, &storeParent))
        ShowWarning(QStringLiteral("The temporary folder could not be made in %1: %2. Files, "
                                   "sounds, whiteboard pictures and message attachments cannot "
                                   "be received or sent until Vestrel is started again.")
                        .arg(QString::fromStdString(storeParent),
                             QString::fromStdString(StoreErrorText(storeError))));
    ResetIndividualsList();
    ResetGroupsList();
    SetTitle();
    ApplyUiState(UI_STARTUP);
    BeginConnect();
}

// Unlisted opcodes have no handler and change nothing.
void CSession::Dispatch(const WireMessage& frame) {
    // Whatever follows a run of message-list rows sees them in the list.
    if (frame.opcode != OP_MESSAGE_ENTRY && m_messages->RowsPending())
        m_messages->FlushMessageRows();
    if (Handler h = kHandlers[frame.opcode])
        h(*this, frame);
}
