// CSession as a whole: construction and destruction, start-up, and the
// dispatcher generated from the opcode catalogue.
#include "session/CSession.h"

#include <QTimer>

#include "messages/TempStore.h"
#include "sound/Sound.h"

#include <array>

namespace {
using Handler = void (CSession::*)(const WireMessage&);

constexpr std::array<Handler, 256> BuildHandlers() {
    std::array<Handler, 256> table{};
#define VESTREL_HANDLER_IN(v, name, handler) table[v] = &CSession::handler;
#define VESTREL_HANDLER_OUT(v, name)
    VESTREL_OPCODES(VESTREL_HANDLER_IN, VESTREL_HANDLER_OUT)
#undef VESTREL_HANDLER_IN
#undef VESTREL_HANDLER_OUT
    return table;
}

constexpr std::array<Handler, 256> kHandlers = BuildHandlers();
} // namespace

CSession::CSession(CServerLink& link, CPrompter& prompter)
    : m_link(link), m_prompter(prompter), m_sound(std::make_unique<CSound>(*this)) {
    m_link.SetSendFailedCallback([this] { OnSendFailed(); });
    // The sound window in message mode lists the draft's sounds and adds its
    // recordings to the draft.
    m_sound->draftSounds = [this]() -> const TextList& { return m_draftAttachments; };
    m_sound->addDraftSound = [this](const std::string& name) {
        m_draftAttachments.PushFront(name);
        AddDraftListEntry(ATTACH_SOUND, QString::fromStdString(name));
    };
    m_sound->storeNameInUse = [this](const std::string& name) { return StoreNameInUse(name); };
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

void CSession::RegisterSoundDialog(CSoundDlg* dlg) {
    m_sound->SetDialog(dlg);
}

void CSession::OnSound(const WireMessage& frame) {
    m_sound->OnSound(frame);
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
    if (frame.opcode != OP_MESSAGE_ENTRY && !m_pendingMessageRows.isEmpty())
        FlushMessageRows();
    if (Handler h = kHandlers[frame.opcode])
        (this->*h)(frame);
}
