// Application start and run.
#include "app/App.h"

#include "app/KeyRepeat.h"
#include "app/MainDlg.h"
#include "collab/ChatPage.h"
#include "collab/ContentPage.h"
#include "login/LoginPage.h"
#include "login/UsersPage.h"
#include "net/NetworkWindow.h"
#include "sound/Sound.h"
#include "whiteboard/Whiteboard.h"

#include <QApplication>
#include <QEventLoop>

namespace {
// Yields the reference that the constructor keeps. With a given prompter, own stays empty, and
// Start and EndRun later use that emptiness to leave a caller's prompter unparented.
CPrompter& ChoosePrompter(CPrompter* given, std::unique_ptr<CQtPrompter>& own) {
    if (given)
        return *given;
    own = std::make_unique<CQtPrompter>();
    return *own;
}
} // namespace

// Members are built in the order the class declares them, not the order written here.
// m_ownPrompter must come before m_prompter, because ChoosePrompter assigns into it, and
// m_prompter before m_session and m_leaderDlg, which are built from it.
CApp::CApp(CPrompter* prompter)
    : m_prompter(ChoosePrompter(prompter, m_ownPrompter)), m_session(m_link, m_prompter),
      m_leaderDlg(m_prompter) {
    m_session.RegisterProgressDialog(&m_progressDlg);
    m_session.RegisterLeaderDialog(&m_leaderDlg);
    m_session.RegisterWaitDialog(&m_waitDlg);
    m_session.RegisterReconnectDialog(&m_reconnectDlg);
    m_session.Messages().RegisterReadDialog(&m_readDlg);
    m_session.Messages().RegisterComposeDialog(&m_composeDlg);
    m_session.TextPad().SetDialog(&m_textPadDlg);
    m_session.Sound().SetDialog(&m_soundDlg);
    // Once is enough here, since the dialogs live as long as this object. The main window's
    // signals are wired in Start, where the window is made.
    ConnectDialogs();
    // A held space bar's repeats never pass for presses and releases.
    CKeyRepeat::Instance();
}

void CApp::ConnectDialogs() {
    CSession& s = m_session;
    QObject::connect(&m_progressDlg, &CProgressDlg::cancelled, [&s] { s.CancelConnect(); });
    QObject::connect(&m_leaderDlg, &CLeaderDlg::chosen,
                     [&s](const std::string& name) { s.FinishLeadershipTransfer(name); });
    // Cancelling ends the transfer through the same call as a choice, with no name in place of the
    // chosen one.
    QObject::connect(&m_leaderDlg, &CLeaderDlg::cancelled,
                     [&s] { s.FinishLeadershipTransfer(std::nullopt); });
    QObject::connect(&m_waitDlg, &CWaitDlg::cancelled, [&s] { s.CloseWaitWindow(); });
    QObject::connect(&m_reconnectDlg, &CReconnectDlg::cancelled, [&s] { s.CancelReconnect(); });
}

// Needs m_mainDlg to be set. Every connection has the window or one of its pages as sender and
// context, so they end with those objects and a newly made window has to be wired again.
void CApp::ConnectMainWindow() {
    CSession& s = m_session;
    CMainDlg* main = m_mainDlg.get();
    QObject::connect(main, &CMainDlg::saveChatRequested, main, [&s] { s.SaveChat(); });
    QObject::connect(main, &CMainDlg::optionsRequested, main, [&s] { s.OpenOptions(); });
    QObject::connect(main, &CMainDlg::quitRequested, main, [&s] { s.Quit(); });
    // The close box runs Quit, which may ask first; the window closes when the run ends.
    QObject::connect(main, &CMainDlg::closeRequested, main, [&s] {
        // Closing the window again after a quit has been accepted must not start a second Quit,
        // with its question.
        if (!s.QuitRequested())
            s.Quit();
    });
    QObject::connect(main, &CMainDlg::cancelTransferClicked, main, [&s] { s.CancelTransfer(); });

    CLoginPage* login = main->LoginPage();
    QObject::connect(login, &CLoginPage::loginClicked, login,
                     [&s](const std::optional<QString>& item, const QString& name,
                          const QString& password, const std::optional<std::string>& className) {
                         // A missing class name becomes a null pointer. Otherwise the pointer
                         // refers to the signal's own argument and is good only during this call.
                         s.OnLoginButton(item, name, password, className ? &*className : nullptr);
                     });
    QObject::connect(login, &CLoginPage::reloadClicked, login, [&s] { s.ReloadClassList(); });
    QObject::connect(login, &CLoginPage::quitClicked, login, [&s] { s.Quit(); });

    CUsersPage* users = main->UsersPage();
    QObject::connect(users, &CUsersPage::connectClicked, users,
                     [&s](int row) { s.OnConnectButton(row); });
    QObject::connect(users, &CUsersPage::joinClicked, users, [&s](int row) { s.OnJoinButton(row); });
    QObject::connect(users, &CUsersPage::createClicked, users, [&s] { s.CreateGroup(); });
    QObject::connect(users, &CUsersPage::logoutClicked, users, [&s] { s.Logout(); });

    CChatPage* chat = main->ChatPage();
    QObject::connect(chat, &CChatPage::lineEntered, chat, [&s, chat](const QString& text) {
        // The typed line is cleared only when SendChatLine returns true; otherwise it stays in the
        // box for the user.
        if (s.SendChatLine(text))
            chat->ClearInput();
    });
    QObject::connect(chat, &CChatPage::linkClicked, chat,
                     [&s](const QString& href) { s.OnTranscriptLink(href); });
    QObject::connect(chat, &CChatPage::whiteboardClicked, chat,
                     [&s] { s.Whiteboard().StartChatWhiteboard(); });
    QObject::connect(chat, &CChatPage::soundClicked, chat, [&s] { s.Sound().OpenForChat(); });
    QObject::connect(chat, &CChatPage::urlClicked, chat, [&s] { s.ShareUrl(); });
    QObject::connect(chat, &CChatPage::fileClicked, chat, [&s] { s.SendFile(); });
    QObject::connect(chat, &CChatPage::textPadClicked, chat, [&s] { s.TextPad().OpenTextPadForAll(); });
    QObject::connect(chat, &CChatPage::disconnectClicked, chat, [&s] { s.Disconnect(); });

    CContentPage* content = main->ContentPage();
    QObject::connect(content, &CContentPage::viewRequested, content,
                     [&s](int row) { s.ViewContent(row); });
}

CApp::~CApp() {
    // After Run this is a second call: m_mainDlg is already null, so the unhooking inside is
    // skipped. The session then drops its dialog pointers before the members they point to are
    // destroyed.
    EndRun();
    m_session.Sound().SetDialog(nullptr);
    m_session.TextPad().SetDialog(nullptr);
    m_session.Messages().RegisterComposeDialog(nullptr);
    m_session.Messages().RegisterReadDialog(nullptr);
    m_session.RegisterReconnectDialog(nullptr);
    m_session.RegisterWaitDialog(nullptr);
    m_session.RegisterLeaderDialog(nullptr);
    m_session.RegisterProgressDialog(nullptr);
}

// Builds the window, hooks it to the session and link, and only then starts the session. A false
// result means that quitting was already requested and the window was never shown.
bool CApp::Start() {
    m_mainDlg = std::make_unique<CMainDlg>();
    if (m_ownPrompter)
        m_ownPrompter->SetParent(m_mainDlg.get());
    m_mainDlg->Init();
    m_networkWindow = std::make_unique<CNetworkWindow>(m_session.Connection());
    m_session.RegisterNetworkWindow(m_networkWindow.get());
    m_link.SetCallbacks([this] { m_session.OnSocketReadable(); },
                        [this] { m_session.OnConnectFinished(m_link.ConnectError()); });
    // The callback holds a plain pointer to the window, so EndRun replaces it before destroying
    // the window. A state other than encrypted or plain clears the text.
    m_link.SetSecurityCallback([main = m_mainDlg.get()](CServerLink::Security s) {
        main->SetSecurityText(s == CServerLink::Security::Encrypted ? QStringLiteral("Encrypted")
                              : s == CServerLink::Security::Plain
                                  ? QStringLiteral("Not encrypted")
                                  : QString());
    });
    ConnectMainWindow();
    m_session.RegisterMainWindow(m_mainDlg.get());
    // Callbacks, signals and both windows must be in place by now, because start-up can already
    // use them.
    m_session.StartUp();
    m_mainDlg->FocusLoginPage();
    if (m_session.QuitRequested())
        return false;
    m_mainDlg->show();
    return true;
}

int CApp::Run() {
    if (!CServerLink::InitSockets()) {
        m_prompter.Warning(QStringLiteral("Windows sockets initialization failed."));
        return 1;
    }
    QEventLoop loop;
    // The handler refers to the local loop, so it has to be removed before Run returns.
    m_session.SetQuitHandler([&loop] { loop.quit(); });
    // A quit during start-up reaches the loop before it runs, and exec would forget it. Start's
    // result is what keeps the loop from being entered then.
    if (Start())
        loop.exec();
    m_session.SetQuitHandler({});
    EndRun();
    return 0;
}

// Takes down what Start built, in dependent order: dialogs first, then the pointers and callbacks
// that lead to the windows, and last the windows themselves.
void CApp::EndRun() {
    m_progressDlg.Close();
    // Their windows belong to the main window and must go before it.
    m_waitDlg.Close();
    m_reconnectDlg.Close();
    m_leaderDlg.Close();
    m_composeDlg.Close();
    m_readDlg.Close();
    m_textPadDlg.Close();
    m_soundDlg.Close();
    if (m_ownPrompter)
        m_ownPrompter->SetParent(nullptr);
    // Without a main window nothing was registered, as when Run fails early or EndRun has already
    // run.
    if (m_mainDlg) {
        m_session.RegisterMainWindow(nullptr);
        m_session.RegisterNetworkWindow(nullptr);
        m_link.SetCallbacks({}, {});
        m_link.SetSecurityCallback({});
    }
    m_networkWindow.reset();
    m_mainDlg.reset();
}
