// Reconnecting after the connection to the class server was lost while the
// user was logged in: the loss is said first, then the chat's save questions
// run, then the client logs itself back into the same class the way a login
// does (class list from the class-list server, then the class's server), with
// the name and password of this run kept in memory only. Attempts are spaced
// 1, 2, 4, ... seconds apart, at most 30; a refused login or Cancel stops.
#include "app/MainDlg.h"
#include "login/LoginPage.h"
#include "login/ReconnectDlg.h"
#include "net/WireText.h"
#include "session/CSession.h"

#include <QLineEdit>
#include <QTimer>
#include <algorithm>

struct ReconnectState {
    bool active = false;
    int attempt = 0;
    bool loggingIn = false; // the class list is in; OP_LOGIN has gone to the class's server
    QTimer timer;
};

namespace {
constexpr int kMaxBackoffFactor = 30; // 30 s with the usual 1 s base

void WipeString(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}
} // namespace

ReconnectState& CSession::Reconnect() {
    if (!m_reconnect) {
        m_reconnect = std::make_shared<ReconnectState>();
        m_reconnect->timer.setSingleShot(true);
        m_reconnect->timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_reconnect->timer, &QTimer::timeout, [this] { ReconnectAttempt(); });
    }
    return *m_reconnect;
}

bool CSession::Reconnecting() const {
    return m_reconnect && m_reconnect->active;
}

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

void CSession::AnnounceConnectionLost(const QString& chatPartner) {
    QString text = QStringLiteral("The connection to the class server was lost.");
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
    ReconnectState& r = Reconnect();
    r.active = true;
    r.attempt = 0;
    r.loggingIn = false;
    // The first attempt right away, from the event loop (not inside the turn
    // that saw the close).
    r.timer.start(0);
}

void CSession::ReconnectAttempt() {
    ReconnectState& r = Reconnect();
    if (!r.active || m_quitRequested)
        return;
    ++r.attempt;
    r.loggingIn = false;
    const QString text = QStringLiteral("Reconnecting... (attempt %1)").arg(r.attempt);
    if (m_reconnectDlg)
        m_reconnectDlg->SetProgressText(text);
    SetStatus(text);
    m_state = STATE_CLASS_LIST;
    ConnectToClassListServer();
}

// The class list is in (OP_LOGGED_OUT of the class-list server).
void CSession::ReconnectLogin() {
    ReconnectState& r = Reconnect();
    const ClassEntry* entry = nullptr;
    for (const ClassEntry& e : m_classTable)
        if (e.name == m_className)
            entry = &e;
    if (!entry) {
        const QString className = FromWire(m_className);
        StopReconnect(true);
        ShowWarning(QStringLiteral("The class %1 is no longer in the class list.").arg(className));
        return;
    }
    r.loggingIn = true;
    // The password is copied out first: Login keeps what it is given.
    const QString password = FromWire(m_rememberedPassword);
    const std::string className = entry->name;
    Login(FromWire(entry->name) + u'[' + FromWire(entry->description) + u']',
          FromWire(m_userName), password, &className);
}

void CSession::OnReconnectClassList() {
    if (!Reconnecting())
        return;
    if (Reconnect().loggingIn)
        ReconnectFailed(); // the class's server logged us out before the login was done
    else
        ReconnectLogin();
}

bool CSession::ReconnectFailed() {
    if (!Reconnecting())
        return false;
    ReconnectState& r = Reconnect();
    CloseConnection();
    if (m_progressDlgOpen)
        CloseProgressDialog();
    m_state = STATE_LOGGED_OUT;
    const int factor = std::min(kMaxBackoffFactor, 1 << std::min(r.attempt - 1, 5));
    const int delayMs = m_reconnectBaseMs * factor;
    const QString text = QStringLiteral("Reconnecting... (attempt %1 failed; next in %2 s)")
                             .arg(r.attempt)
                             .arg(QString::number(delayMs / 1000.0, 'g', 3));
    if (m_reconnectDlg)
        m_reconnectDlg->SetProgressText(text);
    SetStatus(text);
    r.timer.start(delayMs);
    return true;
}

void CSession::FinishReconnect() {
    if (!Reconnecting())
        return;
    Reconnect().active = false;
    Reconnect().timer.stop();
    if (m_reconnectDlg)
        m_reconnectDlg->Close();
}

void CSession::StopReconnect(bool showLoginPage) {
    if (!Reconnecting())
        return;
    ReconnectState& r = Reconnect();
    r.active = false;
    r.timer.stop();
    if (m_reconnectDlg)
        m_reconnectDlg->Close();
    ForgetLogin();
    if (!showLoginPage)
        return;
    if (m_state == STATE_CLASS_LIST)
        m_state = STATE_LOGGED_OUT;
    SetStatus(QStringLiteral("Not logged in"));
    ApplyUiState(STATE_LOGGED_OUT);
    if (m_mainDlg)
        m_mainDlg->LoginPage()->NameEdit()->setText(FromWire(m_userName));
}

void CSession::CancelReconnect() {
    if (!Reconnecting())
        return;
    // An attempt under way is given up; the connection goes with it.
    CancelConnect();
    StopReconnect(true);
}
