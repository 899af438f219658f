// Chat and group requests, their answers, and the lifecycle of a chat
// session: the client only asks to leave; the session ends locally when the
// server's OP_DISCONNECT arrives.
#include "app/MainDlg.h"
#include "collab/ChatLog.h"
#include "collab/ChatPage.h"
#include "collab/LeaderDlg.h"
#include "collab/WaitDlg.h"
#include "login/DirectoryEntry.h"
#include "messages/TempStore.h"
#include "net/WireText.h"
#include "session/CSession.h"
#include "sound/SoundModes.h"

#include <QPlainTextEdit>
#include <string>

namespace {
const QString kGroupPartner = QStringLiteral("Group");
} // namespace

QString CSession::WhoDid(bool self, const QString& did, const QString& unknown) const {
    if (self)
        return QStringLiteral("You ") + did;
    const QString partner = QString::fromStdString(g_chatPartner);
    if (m_state != STATE_IN_CHAT || partner.isEmpty() || partner == kGroupPartner)
        return unknown;
    return partner + u' ' + did;
}

void CSession::EnterChat(std::string_view partner) {
    m_state = STATE_IN_CHAT;
    ApplyUiState(STATE_IN_CHAT, FromWire(partner));
}

void CSession::RequestChat(const QString& member) {
    if (m_waitDlg && m_waitDlg->Exists())
        CloseWaitWindow();
    if (m_waitDlg)
        m_waitDlg->Open(m_mainDlg, QStringLiteral("Waiting to connect to %1").arg(member));
    m_waitingForAnswer = 1;
    SendFrame(OP_CHAT_REQUEST, m_userName + "\n" + ToWire(member) + "\n");
}

void CSession::RequestGroupJoin(std::int32_t group) {
    if (m_waitDlg && m_waitDlg->Exists())
        CloseWaitWindow();
    if (m_waitDlg)
        m_waitDlg->Open(m_mainDlg, QStringLiteral("Waiting to connect to group %1").arg(group));
    m_waitingForAnswer = 1;
    SendFrame(OP_GROUP_REQUEST, m_userName + "\n" + std::to_string(group) + "\n");
}

void CSession::CreateGroup() {
    QString subject;
    if (!AskText(QStringLiteral("What is the subject or topic of the group you wish to create?"),
                 subject))
        return;
    EnterChat(ToWire(kGroupPartner));
    m_isLeader = 1;
    SendFrame(OP_CREATE_GROUP, ToWire(subject) + "\n");
}

void CSession::Disconnect() {
    std::size_t members = 0;
    for (const std::string& entry : m_groupRoster)
        members += RosterGroup(entry) == m_leaderGroup ? 1 : 0;
    if (!m_isLeader || members == 0) {
        m_isLeader = 0;
        SendFrame(OP_DISCONNECT, std::string_view());
        return;
    }
    if (!AskYesNo(
            QStringLiteral("If you wish to disconnect, you must pass on leadership of the group. "
                           "Do you wish to continue?"))) {
        m_quitPending = 0;
        m_logoutPending = 0;
        return;
    }
    OpenLeadershipWindow();
    for (const std::string& entry : m_groupRoster) {
        if (RosterGroup(entry) == m_leaderGroup && m_leaderDlg)
            m_leaderDlg->AddName(RosterName(entry));
    }
}

void CSession::CloseWaitWindow() {
    m_waitingForAnswer = 0;
    if (m_waitDlg)
        m_waitDlg->Close();
}

// A request without the requester's name cannot be answered; it is ignored.
void CSession::OnChatRequest(const WireMessage& frame) {
    FieldReader fields(frame.text);
    std::string requester;
    if (!fields.ReadField(requester))
        return;
    const std::string answer = requester + "\n" + m_userName + "\n";
    const QString question =
        QStringLiteral("%1 wishes to connect to you. Do you want to allow him or her?")
            .arg(FromWire(requester));
    AlertArrival(Arrival::Request, FromWire(requester), question);
    const bool yes = AskYesNo(question);
    // The connection the request came on went away while it was asked.
    if (FrameConnectionGone())
        return;
    if (yes) {
        EnterChat(requester);
        SendFrame(OP_CHAT_ACCEPT, answer);
    } else {
        SendFrame(OP_CHAT_REFUSE, answer);
    }
}

void CSession::OnGroupRequest(const WireMessage& frame) {
    FieldReader fields(frame.text);
    std::string requester;
    if (!fields.ReadField(requester))
        return;
    const std::string answer = requester + "\n" + m_userName + "\n";
    const QString question =
        QStringLiteral("%1 wishes to connect to this group. Do you want to allow him or her?")
            .arg(FromWire(requester));
    AlertArrival(Arrival::Request, FromWire(requester), question);
    if (AskYesNo(question))
        SendFrame(OP_GROUP_ACCEPT, answer);
    else
        SendFrame(OP_GROUP_REFUSE, answer);
}

void CSession::OnChatAccept(const WireMessage& frame) {
    if (!m_waitingForAnswer) {
        // The user gave up waiting; the session the server just made is left.
        SendFrame(OP_DISCONNECT, std::string_view());
        return;
    }
    FieldReader fields(frame.text);
    fields.ReadField();
    std::string partner;
    fields.ReadField(partner);
    EnterChat(partner);
    CloseWaitWindow();
}

void CSession::OnGroupAccept(const WireMessage&) {
    if (!m_waitingForAnswer)
        return;
    EnterChat(ToWire(kGroupPartner));
    CloseWaitWindow();
}

namespace {
// The second field of a refusal names who refused (empty when absent).
std::string RefuserOf(const WireMessage& frame) {
    FieldReader fields(frame.text);
    fields.ReadField();
    std::string refuser;
    fields.ReadField(refuser);
    return refuser;
}
} // namespace

void CSession::OnChatRefuse(const WireMessage& frame) {
    if (!m_waitingForAnswer)
        return;
    CloseWaitWindow();
    ShowInfo(QStringLiteral("Connection refused: %1").arg(FromWire(RefuserOf(frame))));
}

void CSession::OnGroupRefuse(const WireMessage& frame) {
    if (!m_waitingForAnswer)
        return;
    CloseWaitWindow();
    ShowInfo(QStringLiteral("Connection refused by group %1").arg(FromWire(RefuserOf(frame))));
}

// Outside a chat there is no session to end: tidying up would put a
// logged-out client into the logged-in display, so the frame is ignored.
void CSession::OnDisconnect(const WireMessage&) {
    if (m_state == STATE_IN_CHAT)
        EndSession();
}

void CSession::EndSession() {
    EndChatLocally();
    if (m_logoutPending) {
        m_logoutPending = 0;
        Logout();
    }
    if (m_quitPending) {
        m_quitPending = 0;
        Logout();
        // The chat's save questions are answered before the program ends.
        AfterLaterQuestions([this] { RequestQuit(); });
    }
}

// A chat that could not be written (a full disk) is offered again: it exists
// nowhere else once the chat has ended.
void CSession::AnswerSaveChat(const QString& chat, bool yes) {
    if (yes && !SaveChatText(chat))
        AskYesNoLater(QStringLiteral("The chat is still not saved. Would you like to save it?"),
                      [this, chat](bool again) { AnswerSaveChat(chat, again); });
}

void CSession::EndChatLocally() {
    if (m_textPadOpen)
        CloseTextPadWindow();

    CChatPage* page = m_mainDlg ? m_mainDlg->ChatPage() : nullptr;
    // Event lines are saved only with the times: without them, a transcript
    // of nothing else has nothing to offer. The questions are asked without
    // waiting for their answers (the chat's lines are taken now), so nothing
    // waits behind them: a reconnection after a lost connection goes on while
    // they are up.
    const QString chat = page ? page->Transcript()->SavedText(SaveChatWithTimes()) : QString();
    if (!chat.isEmpty()) {
        AskYesNoLater(QStringLiteral("The connection is closing. Would you like to save the chat?"),
                      [this, chat](bool yes) { AnswerSaveChat(chat, yes); });
    }
    OfferUnsavedChatFiles();

    ApplyUiState(STATE_LOGGED_IN);
    if (page) {
        page->Input()->clear();
        page->Transcript()->clear();
    }

    std::string sound;
    while (m_chatSounds.PopLast(sound)) {
        const std::string file = sound + ".au.gsm";
        if (m_tempFiles.RemoveText(file))
            DeleteStoreFile(file);
        else
            ShowWarning(QStringLiteral("Error deleting sound file."));
    }

    m_soundNumber = 0;
    if (m_soundDialogMode == SOUND_DIALOG_CHAT) {
        CloseSoundWindow();
        m_soundDialogMode = SOUND_DIALOG_CLOSED;
    }

    CloseChatWhiteboard();

    m_state = STATE_LOGGED_IN;
}

// The chat's connection is about to be replaced, so the server's end of the
// chat can never arrive: the chat is ended here, then the user logged out.
bool CSession::AbandonChat() {
    // Logout has asked to leave. A leader who answered "No" to handing the
    // group on keeps the chat (the pending logout is cleared); one who is
    // choosing a successor leaves through the hand-over, which ends the chat
    // and then runs the pending logout.
    if (!m_logoutPending || (m_leaderDlg && m_leaderDlg->Exists()))
        return false;
    m_logoutPending = 0;
    // The server's own end of the chat may arrive while the save question is
    // up; it must not end the chat a second time.
    m_state = STATE_LOGGED_IN;
    EndChatLocally();
    Logout();
    return true;
}

// The sound and whiteboard features fill these in; until a window of
// theirs can be open there is nothing to close.
