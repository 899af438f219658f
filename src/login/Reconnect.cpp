// Reconnecting after the connection to the class server was lost while the
// user was logged in: the loss is said first, then the chat's save questions
// run, then the client logs itself back into the same class the way a login
// does (class list from the class-list server, then the class's server), with
// the name and password of this run kept in memory only. Attempts are spaced
// 1, 2, 4, ... seconds apart, at most 30 (CConnection's back-off, which only a
// login that lasted a minute starts afresh); a refused login or Cancel stops.
#include "app/MainDlg.h"
#include "login/LoginPage.h"
#include "login/ReconnectDlg.h"
#include "net/WireText.h"
#include "session/CSession.h"

#include <algorithm>

namespace {
void WipeString(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}
} // namespace

void CSession::RememberLogin(const std::string& password) {
    WipeString(m_rememberedPassword);
    m_rememberedPassword = password;
}

void CSession::ForgetLogin() {
    WipeString(m_rememberedPassword);
}

bool CSession::CanReconnect() const {
    return !m_rememberedPassword.empty() && !m_userName.empty() && !m_className.empty();
}

void CSession::AnnounceConnectionLost(const QString& chatPartner, const QString& reason) {
    QString text = QStringLiteral("The connection to the class server was lost.");
    if (!reason.isEmpty() && reason != QStringLiteral("The connection to the class server was closed."))
        text += u'\n' + reason;
    if (!chatPartner.isEmpty())
        text += QStringLiteral("\nThe chat with %1 has ended: a chat cannot go on over a new "
                               "connection.")
                    .arg(chatPartner);
    SetStatus(QStringLiteral("The connection to the class server was lost."));
    if (m_reconnectDlg && m_mainDlg) {
        m_reconnectDlg->Open(m_mainDlg, text);
        m_reconnectDlg->SetProgressText(QStringLiteral("Reconnecting..."));
    }
}

void CSession::BeginReconnect() {
    // The first attempt from the event loop (not inside the turn that saw
    // the close): at once after a login that lasted, later in a storm of drops.
    const int delayMs = m_conn.BeginReconnect([this] { ReconnectAttempt(); });
    if (delayMs > 0) {
        const QString text = QStringLiteral("Reconnecting... (next attempt in %1 s)")
                                 .arg(QString::number(delayMs / 1000.0, 'g', 3));
        if (m_reconnectDlg)
            m_reconnectDlg->SetProgressText(text);
        SetStatus(text);
    }
}

void CSession::ReconnectAttempt() {
    if (!m_conn.Reconnecting() || m_quitRequested)
        return;
    m_conn.CountAttempt();
    const QString text = QStringLiteral("Reconnecting... (attempt %1)").arg(m_conn.AttemptNumber());
    if (m_reconnectDlg)
        m_reconnectDlg->SetProgressText(text);
    SetStatus(text);
    m_state = STATE_CLASS_LIST;
    ConnectToClassListServer();
}

// The class list is in (OP_LOGGED_OUT of the class-list server).
void CSession::ReconnectLogin() {
    const ClassEntry* entry = nullptr;
    for (const ClassEntry& e : m_classTable)
        if (e.name == m_className)
            entry = &e;
    if (!entry) {
        const QString className = FromWire(m_className);
        StopReconnect(true);
        ShowWarningLater(QStringLiteral("The class %1 is no longer in the class list.").arg(className));
        return;
    }
    m_conn.SetReconnectLoggingIn();
    // The password is copied out first: Login keeps what it is given.
    const QString password = FromWire(m_rememberedPassword);
    const std::string className = entry->name;
    Login(FromWire(entry->name) + u'[' + FromWire(entry->description) + u']', FromWire(m_userName),
          password, &className);
}

void CSession::OnReconnectClassList() {
    if (!Reconnecting())
        return;
    if (m_conn.ReconnectLoggingIn())
        ReconnectFailed(); // the class's server logged us out before the login was done
    else
        ReconnectLogin();
}

bool CSession::ReconnectFailed() {
    if (!Reconnecting())
        return false;
    m_conn.StopTicking();
    m_conn.AbandonAttempt();
    CloseConnection();
    if (m_progressDlgOpen)
        CloseProgressDialog();
    m_state = STATE_LOGGED_OUT;
    const int delayMs = m_conn.NextAttemptDelayMs();
    const QString text = QStringLiteral("Reconnecting... (attempt %1 failed; next in %2 s)")
                             .arg(m_conn.AttemptNumber())
                             .arg(QString::number(delayMs / 1000.0, 'g', 3));
    if (m_reconnectDlg)
        m_reconnectDlg->SetProgressText(text);
    SetStatus(text);
    m_conn.ScheduleAttempt(delayMs);
    return true;
}

void CSession::FinishReconnect() {
    if (!Reconnecting())
        return;
    m_conn.StopReconnect();
    if (m_reconnectDlg)
        m_reconnectDlg->Close();
}

void CSession::StopReconnect(bool showLoginPage) {
    if (!Reconnecting())
        return;
    m_conn.StopReconnect();
    if (m_conn.CurrentState() == CConnection::State::BackingOff ||
        m_conn.CurrentState() == CConnection::State::Lost)
        m_conn.SetState(CConnection::State::Idle);
    if (m_reconnectDlg)
        m_reconnectDlg->Close();
    ForgetLogin();
    if (!showLoginPage)
        return;
    if (m_state == STATE_CLASS_LIST)
        m_state = STATE_LOGGED_OUT;
    SetStatus(QStringLiteral("Not logged in"));
    ApplyUiState(STATE_LOGGED_OUT);
    if (CLoginPage* page = LoginPageOf(m_mainDlg))
        page->SetName(FromWire(m_userName));
}

void CSession::CancelReconnect() {
    if (!Reconnecting())
        return;
    // An attempt under way is given up; the connection goes with it.
    CancelConnect();
    StopReconnect(true);
}
