// Class list, login, logout and quit.
#include "app/MainDlg.h"
#include "app/WireCheck.h"
#include "collab/ContentPage.h"
#include "collab/LeaderDlg.h"
#include "login/ClassList.h"
#include "login/LastNames.h"
#include "login/LoginPage.h"
#include "net/NetworkWindow.h"
#include "net/WireText.h"
#include "session/CSession.h"

#include <algorithm>

namespace {
// Name and password are fixed 80-character texts.
constexpr qsizetype kMaxLoginField = static_cast<qsizetype>(kMaxText);

// A field of OP_LOGIN cannot carry a newline (it would split the field) or a
// NUL (it would end the frame), so such characters are dropped.
QString LoginField(const QString& text) {
    QString field = text.left(kMaxLoginField);
    field.removeIf([](QChar c) { return c == u'\n' || c == u'\r' || c == u'\0'; });
    return field;
}

void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

QString ClassItem(const ClassEntry& e) {
    return FromWire(e.name) + u'[' + FromWire(e.description) + u']';
}
} // namespace

// The text up to the first "[", with
// leading "[" skipped as the field reader skips leading separators, and one
// trailing blank removed.
std::string ClassNameOfItem(std::string_view item) {
    std::size_t start = item.find_first_not_of('[');
    if (start == std::string_view::npos)
        return {};
    std::string_view name = item.substr(start);
    name = name.substr(0, name.find('['));
    if (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    return std::string(name);
}

void CSession::WipeLoginText() {
    Wipe(m_loginText);
}

void CSession::OnLoginButton(const std::optional<QString>& selectedItem, const QString& name,
                             const QString& password, const std::string* className) {
    StopReconnect(false);
    // A login by hand carries no back-off over from earlier drops.
    m_conn.ResetBackoff();
    if (!selectedItem) {
        ShowWarning(QStringLiteral("You must choose a class."));
        return;
    }
    const QString user = LoginField(name);
    const QString secret = LoginField(password);
    if (user.isEmpty()) {
        ShowWarning(QStringLiteral("You must enter a name."));
        return;
    }
    if (secret.isEmpty()) {
        ShowWarning(QStringLiteral("You must enter a password."));
        return;
    }
    if (!CheckSendable(user, QStringLiteral("The name")))
        return;
    if (!UnsendableCharacters(secret).isEmpty()) {
        ShowWarning(QStringLiteral("The password contains characters that cannot be sent.\n\n") +
                    kWhyUnsendable);
        return;
    }
    Login(*selectedItem, user, secret, className);
}

void CSession::Login(const QString& itemText, const QString& name, const QString& password,
                     const std::string* classNameAsListed) {
    if (!LeaveClass(QStringLiteral(
            "This will log you out of your current class. Do you want to continue?")))
        return;
    m_state = STATE_LOGGED_OUT;

    const std::string className =
        classNameAsListed ? *classNameAsListed : ClassNameOfItem(ToWire(itemText));
    // Every entry of the latest class list is searched; a later entry with
    // the same name wins.
    const ClassEntry* entry = nullptr;
    for (const ClassEntry& e : m_classTable)
        if (e.name == className)
            entry = &e;
    if (!entry) {
        ShowWarning(QStringLiteral("Internal Login Error. Please Retry."));
        return;
    }
    m_userName = ToWire(LoginField(name));
    m_className = className;
    std::string secret = ToWire(LoginField(password));
    WipeLoginText();
    m_loginText.reserve(className.size() + m_userName.size() + secret.size() + 16);
    m_loginText.append(className).append("\n");
    m_loginText.append(m_userName).append("\n");
    m_loginText.append(secret).append("\n<no subject>\n");
    // Kept in memory for this run only, so a lost connection can log in again.
    RememberLogin(secret);
    Wipe(secret);
    m_serverHost = entry->host;
    m_serverPort = entry->port;
    // OnConnected sends m_loginText and wipes it.
    BeginConnect();
}

bool CSession::LeaveClass(const QString& question) {
    if ((m_state == STATE_LOGGED_IN || m_state == STATE_IN_CHAT) && !AskYesNo(question))
        return false;
    const bool wasInChat = m_state == STATE_IN_CHAT;
    Logout();
    // The chat's connection is about to be replaced: the chat ends here.
    return !wasInChat || AbandonChat();
}

void CSession::Logout() {
    switch (m_state) {
    case STATE_LOGGED_IN:
        ForgetLogin();
        SendFrame(OP_LOGOUT, std::string_view());
        CloseConnection();
        SetTitle();
        m_state = STATE_LOGGED_OUT;
        // The name stays for logging in again; only the password is typed.
        if (CLoginPage* page = LoginPageOf(m_mainDlg))
            page->OfferName(FromWire(m_userName));
        ApplyUiState(STATE_LOGGED_OUT);
        ResetGroupsList();
        ResetIndividualsList();
        if (m_mainDlg)
            if (CContentPage* pages = ContentPageOf(m_mainDlg))
                pages->ClearPages();
        Hooks().loggedOut.Notify();
        break;
    case STATE_IN_CHAT:
        // The logout runs when the server has ended the chat.
        m_logoutPending = 1;
        Disconnect();
        break;
    default:
        break;
    }
}

void CSession::ReloadClassList() {
    StopReconnect(false);
    if (!LeaveClass(QStringLiteral(
            "This will log you out of your current class. Do you want to proceed?")))
        return;
    m_state = STATE_CLASS_LIST;
    // A login that never connected must not leave its password behind.
    WipeLoginText();
    ForgetLogin();
    ConnectToClassListServer();
}

void CSession::ConnectToClassListServer() {
    std::string host;
    std::int32_t port = 0;
    if (!LoadSettings(host, port))
        return; // the application is already ending
    m_serverHost = host;
    m_serverPort = port;
    BeginConnect();
}

void CSession::Quit() {
    StopReconnect(false);
    const bool loggedIn = m_state == STATE_LOGGED_IN || m_state == STATE_IN_CHAT;
    // scripts/run stops the class server it started when this client ends
    // and tells the client so: quitting then ends the class for everyone in
    // it, logged in here or not.
    if (qEnvironmentVariableIntValue("VESTREL_STOPS_CLASS_SERVER") == 1) {
        if (!AskYesNo(loggedIn ? QStringLiteral("This will end your Vestrel session and stop the "
                                                "class server that was started with this client: "
                                                "the class ends for everyone in it. Continue?")
                               : QStringLiteral("This will stop the class server that was started "
                                                "with this client: the class ends for everyone in "
                                                "it. Continue?")))
            return;
    } else if (loggedIn) {
        if (!AskYesNo(QStringLiteral("This will end your Vestrel session. Continue?")))
            return;
    }
    if (m_state == STATE_IN_CHAT) {
        // The application ends when the server has ended the chat.
        m_quitPending = 1;
        Disconnect();
        return;
    }
    Logout();
    RequestQuit();
}

void CSession::OnClassList(const WireMessage& frame) {
    m_classCount = std::max<std::int32_t>(0, LenientInt(frame.text));
    if (m_progressDlgOpen)
        SetProgressDialogRange(0, m_classCount);
    if (CLoginPage* page = LoginPageOf(m_mainDlg))
        page->ClearClasses();
    // The table holds exactly the entries of this list, however many the
    // count announced, so a class shown in the list is always found.
    m_classTable.clear();
    m_classIndex = 0;
}

void CSession::OnClassEntry(const WireMessage& frame) {
    if (m_progressDlgOpen)
        StepProgressDialog();
    FieldReader f(frame.text);
    ClassEntry e;
    // Missing fields read as empty texts and 0; texts are kept whole.
    f.ReadField(e.name);
    f.ReadField(e.description);
    f.ReadField(e.host);
    e.port = f.ReadInt(0);
    e.fifth = f.ReadInt(0);
    if (CLoginPage* page = LoginPageOf(m_mainDlg))
        page->AddClass(ClassItem(e), e.name);
    m_classTable.push_back(std::move(e));
    m_classIndex = static_cast<std::int32_t>(m_classTable.size());
}

void CSession::OnLoggedOut(const WireMessage&) {
    const bool classList = m_state == STATE_CLASS_LIST;
    SetStatus(QStringLiteral("Not logged in"));
    CloseConnection();
    if (m_progressDlgOpen)
        CloseProgressDialog();
    // The server ended the login: the title no longer names it.
    if (!classList)
        SetTitle();
    m_state = STATE_LOGGED_OUT;
    ApplyUiState(STATE_LOGGED_OUT);
    if (classList)
        OnClassListComplete();
    OnReconnectClassList();
}

// The class list is in: the only class is selected, so Login works at once,
// and the name last used with this class-list server is offered.
void CSession::OnClassListComplete() {
    m_classListServer = m_conn.Host() + ":" + std::to_string(m_conn.Port());
    CLoginPage* page = LoginPageOf(m_mainDlg);
    if (!page)
        return;
    page->SelectOnlyClass();
    page->OfferName(FromWire(LastNameFor(m_classListServer)));
    if (m_mainDlg->CurrentPage() == TAB_LOGIN)
        page->FocusNextField();
}

// An orderly close is otherwise not acted on; while the user is logged in it
// would leave a window that looks logged in and ends the program at the next
// send, losing the chat. So every close takes the one path of EndConnection:
// while logged in the loss is said, the chat ends here, and the client logs
// itself back in when it still knows this run's login; in the middle of the
// class list or of a login the user is told at once.
void CSession::OnServerClosed() {
    QString text = QStringLiteral("The connection to the class server was closed.");
    if (m_state == STATE_CLASS_LIST)
        text = QStringLiteral("The class-list server closed the connection before the class "
                              "list was complete.");
    else if (m_state == STATE_LOGGED_OUT)
        text = QStringLiteral("The class server closed the connection before the login was "
                              "complete.");
    EndConnection(text, true);
}

// A connection that failed under a body (a send that broke or stalled, a
// reply that can no longer be read in step) cannot carry anything more: it
// is closed at once, so not even a keepalive answer goes out on it, and the
// user is logged out here as after a close by the server (and logged back in
// when this run knows the login).
void CSession::DropConnection(const QString& warning) {
    CloseConnection();
    EndConnection(warning, true);
}

void CSession::EndConnection(const QString& warning, bool mayReconnect) {
    Hooks().connectionGone.Notify();
    if (m_state != STATE_LOGGED_IN && m_state != STATE_IN_CHAT) {
        // No login to lose: a class list or a login under way, or an attempt
        // of a reconnection. The connection goes; the user is told now.
        const bool classList = m_state == STATE_CLASS_LIST;
        CloseConnection();
        if (m_progressDlgOpen)
            CloseProgressDialog();
        WipeLoginText();
        if (ReconnectFailed())
            return;
        if (classList) {
            m_state = STATE_LOGGED_OUT;
            ApplyUiState(STATE_LOGGED_OUT);
        }
        SetStatus(QStringLiteral("Not logged in"));
        SetProgressRange(0, 100);
        ShowWarningLater(warning);
        return;
    }
    const bool quit = m_quitPending;
    const bool reconnect = mayReconnect && !quit && CanReconnect();
    if (reconnect) {
        AnnounceConnectionLost(
            m_state == STATE_IN_CHAT ? QString::fromStdString(g_chatPartner) : QString(), warning);
    }
    if (m_waitingForAnswer)
        CloseWaitWindow();
    if (m_state == STATE_IN_CHAT) {
        if (m_leaderDlg && m_leaderDlg->Exists())
            CloseLeadershipWindow();
        // Its questions are asked without waiting for the answers, so the
        // reconnection below is not held up behind them.
        EndChatLocally();
    }
    m_logoutPending = 0;
    m_quitPending = 0;
    SetStatus(QStringLiteral("Not logged in"));
    CloseConnection();
    // Lost until the reconnection's first attempt is scheduled.
    if (reconnect)
        m_conn.SetState(CConnection::State::Lost);
    if (m_progressDlgOpen)
        CloseProgressDialog();
    SetTitle();
    m_state = STATE_LOGGED_OUT;
    ApplyUiState(STATE_LOGGED_OUT);
    if (quit) {
        // The user had asked to quit once the chat was over; the chat's save
        // questions are answered first.
        AfterLaterQuestions([this] { RequestQuit(); });
        return;
    }
    if (reconnect) {
        BeginReconnect();
        return;
    }
    ShowWarningLater(warning);
}

void CSession::OnLoginFailed(const WireMessage& frame) {
    SetStatus(QStringLiteral("Not logged in."));
    SetProgressRange(0, 100);
    CloseConnection();
    WipeLoginText();
    FieldReader f(frame.text);
    std::string reason;
    f.ReadField(reason);
    // A refused reconnection stops: the Login page shows, with the name kept
    // and the password asked for again.
    const bool reconnecting = Reconnecting();
    StopReconnect(true);
    ForgetLogin();
    if (!reconnecting) {
        ShowWarningLater(QStringLiteral("Error logging in: %1.").arg(FromWire(reason)));
        // What is typed next replaces the refused password (the box is
        // window-modal: the focus comes back to it once the box closes).
        if (CLoginPage* page = LoginPageOf(m_mainDlg);
            page && m_state == STATE_LOGGED_OUT && m_mainDlg->CurrentPage() == TAB_LOGIN)
            page->SelectPassword();
        return;
    }
    if (CLoginPage* page = LoginPageOf(m_mainDlg)) {
        SelectPage(TAB_LOGIN);
        page->ClearPassword();
        page->FocusPassword();
    }
    ShowWarningLater(QStringLiteral("While logging you back in, the server refused the password you "
                               "logged in with (%1). Please enter your password again.")
                    .arg(FromWire(reason)));
    if (CLoginPage* page = LoginPageOf(m_mainDlg))
        page->FocusPassword();
}

void CSession::OnMemberList(const WireMessage& frame) {
    SetStatus(QStringLiteral("Loading class members"));
    SetProgressRange(0, std::max<std::int32_t>(0, LenientInt(frame.text)));
}

void CSession::OnMemberEntry(const WireMessage& frame) {
    FieldReader f(frame.text);
    f.ReadField(); // not used by the client
    if (auto name = f.ReadField())
        m_classMembers.PushFront(*name);
    StepProgress();
}

void CSession::OnLoginDone(const WireMessage&) {
    // Only the end of a login's snapshot: at any other time (in a chat, in
    // the class-list conversation) it would tear the display down while the
    // server's session goes on.
    if (m_conn.CurrentState() != CConnection::State::LoggingIn)
        return;
    m_conn.LoggedInNow();
    SetStatus(QStringLiteral("Logged in."));
    SetProgressRange(0, 1);
    SetStatus(QStringLiteral("Ready"));
    m_state = STATE_LOGGED_IN;
    ApplyUiState(STATE_LOGGED_IN);
    if (CLoginPage* page = LoginPageOf(m_mainDlg))
        page->ClearNameAndPassword();
    // The name (never the password) is offered at the next start.
    RememberLastName(m_classListServer, m_userName);
    FinishReconnect();
}
