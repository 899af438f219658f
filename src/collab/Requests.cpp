// Chat and group requests, their answers, and the lifecycle of a chat
// session: the client only asks to leave; the session ends locally when the
// server's OP_DISCONNECT arrives.
#include "app/MainDlg.h"
#include "collab/ChatLog.h"
#include "collab/ChatPage.h"
#include "collab/LeaderDlg.h"
#include "collab/WaitDlg.h"
#include "login/DirectoryEntry.h"
#include "login/UsersPage.h"
#include "net/WireText.h"
#include "session/CSession.h"
#include "store/TempStore.h"

#include <QStringList>
#include <algorithm>
#include <string>

void CSession::EnterChat(std::string_view partner) {
    m_state = STATE_IN_CHAT;
    ApplyUiState(STATE_IN_CHAT, FromWire(partner));
}

// The Users and Groups page's Connect and Join: a chat with the chosen
// member, or joining the chosen group.
void CSession::OnConnectButton(int row) {
    const CUsersPage* page = UsersPageOf(m_mainDlg);
    const std::optional<QString> text = page ? page->IndividualText(row) : std::nullopt;
    if (!text) {
        ShowWarning(QStringLiteral("You must choose a user to chat with."));
        return;
    }
    const QString member = text->left(text->indexOf(u'\t'));
    if (ToWire(member) == m_userName) {
        ShowWarning(QStringLiteral("You cannot connect to yourself."));
        return;
    }
    RequestChat(member);
}

void CSession::OnJoinButton(int row) {
    const CUsersPage* page = UsersPageOf(m_mainDlg);
    const std::optional<QString> text = page ? page->GroupText(row) : std::nullopt;
    if (!text) {
        ShowWarning(QStringLiteral("You must choose a group to join."));
        return;
    }
    const std::int32_t group = LenientInt(FirstColumn(ToWire(*text)));
    if (group == 0) {
        ShowWarning(QStringLiteral("Error with group selection. Try again."));
        return;
    }
    RequestGroupJoin(group);
}

void CSession::RequestChat(const QString& member) {
    if (m_waitDlg && m_waitDlg->Exists())
        CloseWaitWindow();
    if (m_waitDlg)
        m_waitDlg->Open(m_mainDlg, QStringLiteral("Waiting to connect to %1").arg(member));
    m_waitingForAnswer = 1;
    m_askedMember = ToWire(member);
    m_askedGroup = 0;
    SendFrame(OP_CHAT_REQUEST, m_userName + "\n" + ToWire(member) + "\n");
}

void CSession::RequestGroupJoin(std::int32_t group) {
    if (m_waitDlg && m_waitDlg->Exists())
        CloseWaitWindow();
    if (m_waitDlg)
        m_waitDlg->Open(m_mainDlg, QStringLiteral("Waiting to connect to group %1").arg(group));
    m_waitingForAnswer = 1;
    m_askedMember.clear();
    m_askedGroup = group;
    SendFrame(OP_GROUP_REQUEST, m_userName + "\n" + std::to_string(group) + "\n");
}

void CSession::CreateGroup() {
    QString subject;
    if (!AskText(QStringLiteral("What is the subject or topic of the group you wish to create?"),
                 subject))
        return;
    EnterChat(ToWire(kGroupPartner));
    m_isLeader = 1;
    m_groupNumber = 0; // the server names the new group's number
    SendFrame(OP_CREATE_GROUP, ToWire(subject) + "\n");
}

// Only the others in the led group can take it over: a leader alone in it
// just leaves.
void CSession::Disconnect() {
    const std::vector<std::string> others =
        m_isLeader ? OthersInGroup(OwnGroup()) : std::vector<std::string>();
    if (others.empty()) {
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
    if (!m_leaderDlg)
        return;
    for (const std::string& name : others)
        m_leaderDlg->AddName(name);
    m_leaderDlg->SelectFirstIfNone();
}

void CSession::CloseWaitWindow() {
    m_waitingForAnswer = 0;
    m_askedMember.clear();
    m_askedGroup = 0;
    if (m_waitDlg)
        m_waitDlg->Close();
}

// What tells a chat request from a request to join this user's group: the
// question, the answer's frames, and whether accepting starts a chat here (a
// group's leader is in the group's chat already).
struct ChatRequestKind {
    const char* question; // %1: the requester
    std::uint8_t accept;
    std::uint8_t refuse;
    bool startsChat;
};

namespace {
constexpr ChatRequestKind kChatRequest{
    "%1 wishes to connect to you. Do you want to allow him or her?", OP_CHAT_ACCEPT,
    OP_CHAT_REFUSE, true};
constexpr ChatRequestKind kGroupRequest{
    "%1 wishes to connect to this group. Do you want to allow him or her?", OP_GROUP_ACCEPT,
    OP_GROUP_REFUSE, false};
} // namespace

void CSession::OnChatRequest(const WireMessage& frame) {
    AskToAllow(frame, kChatRequest);
}

void CSession::OnGroupRequest(const WireMessage& frame) {
    AskToAllow(frame, kGroupRequest);
}

// A request without the requester's name cannot be answered; it is ignored.
void CSession::AskToAllow(const WireMessage& frame, const ChatRequestKind& kind) {
    FieldReader fields(frame.text);
    std::string requester;
    if (!fields.ReadField(requester))
        return;
    const std::string answer = requester + "\n" + m_userName + "\n";
    const QString question = QString::fromLatin1(kind.question).arg(FromWire(requester));
    AlertArrival(Arrival::Request, FromWire(requester), question);
    AskYesNoLater(question, [this, requester, answer, kind, generation = m_link.Generation()](bool yes) {
        // The connection the request came on went away while it was asked.
        if (generation != m_link.Generation() || !m_link.IsOpen())
            return;
        if (yes && kind.startsChat)
            EnterChat(requester);
        SendFrame(yes ? kind.accept : kind.refuse, answer);
    });
}

namespace {
// The second field of an answer names who answered (empty when absent).
std::string AnswererOf(const WireMessage& frame) {
    FieldReader fields(frame.text);
    fields.ReadField();
    std::string answerer;
    fields.ReadField(answerer);
    return answerer;
}

bool IsNumber(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
} // namespace

// An answer belongs to the request that is waiting when it names the member
// asked. One that names nobody cannot be told apart and counts as its answer.
bool CSession::AnswersChatRequest(const std::string& answerer) const {
    return m_waitingForAnswer && m_askedGroup == 0 &&
           (answerer.empty() || answerer == m_askedMember);
}

// A group's answer names the group's number or the member who answered for
// it; it belongs to the waiting request unless it names another group or a
// member the directory places in another group.
bool CSession::AnswersGroupRequest(const std::string& answerer) {
    if (!m_waitingForAnswer || m_askedGroup == 0)
        return false;
    if (IsNumber(answerer))
        return LenientInt(answerer) == m_askedGroup;
    m_groupRoster.IndexByKey();
    const std::string* entry = answerer.empty() ? nullptr : m_groupRoster.FirstWithKey(answerer);
    const std::int32_t where = entry ? RosterGroup(*entry) : 0;
    return where == 0 || where == m_askedGroup;
}

void CSession::OnChatAccept(const WireMessage& frame) {
    const std::string partner = AnswererOf(frame);
    if (!AnswersChatRequest(partner)) {
        // The user gave up waiting for this one (cancelled, or asked someone
        // else since): the session the server just made is left.
        SendFrame(OP_DISCONNECT, std::string_view());
        return;
    }
    EnterChat(partner.empty() ? m_askedMember : partner);
    CloseWaitWindow();
}

void CSession::OnGroupAccept(const WireMessage& frame) {
    if (!AnswersGroupRequest(AnswererOf(frame)))
        return;
    const std::int32_t group = m_askedGroup;
    EnterChat(ToWire(kGroupPartner));
    m_groupNumber = group;
    CloseWaitWindow();
    // Who is there already is told once; later comings and goings each get
    // their own line from the directory.
    const std::vector<std::string> others = OthersInGroup(group);
    if (others.empty())
        return;
    QStringList names;
    for (const std::string& name : others)
        names << FromWire(name);
    AppendChatEvent(
        {{QStringLiteral("Already in the group: %1.").arg(names.join(QStringLiteral(", "))),
          QString()}});
}

void CSession::OnChatRefuse(const WireMessage& frame) {
    const std::string refuser = AnswererOf(frame);
    if (!AnswersChatRequest(refuser))
        return;
    CloseWaitWindow();
    ShowInfoLater(QStringLiteral("Connection refused: %1").arg(FromWire(refuser)));
}

void CSession::OnGroupRefuse(const WireMessage& frame) {
    const std::string refuser = AnswererOf(frame);
    if (!AnswersGroupRequest(refuser))
        return;
    CloseWaitWindow();
    ShowInfoLater(QStringLiteral("Connection refused by group %1").arg(FromWire(refuser)));
}

// A chat that could not be written (a full disk) is offered again: it exists
// nowhere else once the chat has ended.
void CSession::AnswerSaveChat(const QString& chat, bool yes) {
    if (yes && !SaveChatText(chat))
        AskYesNoLater(QStringLiteral("The chat is still not saved. Would you like to save it?"),
                      [this, chat](bool again) { AnswerSaveChat(chat, again); });
}

void CSession::EndChatLocally() {
    Hooks().chatEnded.Notify();

    CChatPage* page = ChatPageOf(m_mainDlg);
    // Event lines are saved only with the times: without them, a transcript
    // of nothing else has nothing to offer. The questions are asked without
    // waiting for their answers (the chat's lines are taken now), so nothing
    // waits behind them: a reconnection after a lost connection goes on while
    // they are up.
    const QString chat = page ? page->SavedChat(SaveChatWithTimes()) : QString();
    if (!chat.isEmpty()) {
        AskYesNoLater(QStringLiteral("The connection is closing. Would you like to save the chat?"),
                      [this, chat](bool yes) { AnswerSaveChat(chat, yes); });
    }
    OfferUnsavedChatFiles();

    ApplyUiState(STATE_LOGGED_IN);
    if (page)
        page->ClearChat();

    Hooks().chatCleared.Notify();

    Hooks().chatWindowsClosing.Notify();

    m_groupNumber = 0;
    m_state = STATE_LOGGED_IN;
}
