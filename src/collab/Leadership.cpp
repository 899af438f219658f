// Group leadership: the server names a leader with OP_LEADERSHIP; a leader
// who leaves hands the group on through the Leadership Transfer window.
#include "app/MainDlg.h"
#include "collab/LeaderDlg.h"
#include "session/CSession.h"

#include <string>

// A frame whose group field is missing or not a number names no group; it is
// ignored rather than making this user leader of a group 0 that is not theirs.
void CSession::OnLeadership(const WireMessage& frame) {
    FieldReader fields(frame.text);
    fields.ReadField();
    std::optional<std::string_view> group = fields.ReadField();
    if (!group || !HasLeadingDigits(*group))
        return;
    m_leaderGroup = LenientInt(*group);
    m_groupNumber = m_leaderGroup;
    m_isLeader = 1;
    Hooks().leadershipChanged.Notify();
    ShowInfoLater(QStringLiteral("You are now the leader of group %1.").arg(m_leaderGroup));
}

void CSession::OpenLeadershipWindow() {
    if (m_leaderDlg && m_leaderDlg->Exists()) {
        ShowWarning(QStringLiteral("Can't reopen leadership change window."));
        return;
    }
    if (m_leaderDlg)
        m_leaderDlg->Open(m_mainDlg);
}

void CSession::CloseLeadershipWindow() {
    if (!m_leaderDlg || !m_leaderDlg->Exists()) {
        ShowWarning(QStringLiteral("Attempt to close non-existent leadership change window."));
        return;
    }
    m_leaderDlg->Close();
}

void CSession::FinishLeadershipTransfer(const std::optional<std::string>& name) {
    CloseLeadershipWindow();
    if (!name) {
        m_quitPending = 0;
        m_logoutPending = 0;
        return;
    }
    // The group handed on is the one whose members were offered.
    const std::int32_t group = OwnGroup() > 0 ? OwnGroup() : m_leaderGroup;
    SendFrame(OP_LEADERSHIP, *name + "\n" + std::to_string(group) + "\n");
    m_isLeader = 0;
    Hooks().leadershipChanged.Notify();
    SendFrame(OP_DISCONNECT, std::string_view());
}
