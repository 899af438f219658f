// Application start and run.
#include "app/App.h"

#include "app/KeyRepeat.h"
#include "app/MainDlg.h"
#include "sound/Sound.h"

#include <QApplication>
#include <QEventLoop>

namespace {
CPrompter& ChoosePrompter(CPrompter* given, std::unique_ptr<CQtPrompter>& own) {
    if (given)
        return *given;
    own = std::make_unique<CQtPrompter>();
    return *own;
}
} // namespace

CApp::CApp(CPrompter* prompter)
    : m_prompter(ChoosePrompter(prompter, m_ownPrompter)), m_session(m_link, m_prompter),
      m_progressDlg(m_session), m_leaderDlg(m_session), m_waitDlg(m_session),
      m_reconnectDlg(m_session), m_readDlg(m_session),
      m_composeDlg(m_session) {
    m_session.RegisterProgressDialog(&m_progressDlg);
    m_session.RegisterLeaderDialog(&m_leaderDlg);
    m_session.RegisterWaitDialog(&m_waitDlg);
    m_session.RegisterReconnectDialog(&m_reconnectDlg);
    m_session.RegisterReadDialog(&m_readDlg);
    m_session.RegisterComposeDialog(&m_composeDlg);
    m_session.TextPad().SetDialog(&m_textPadDlg);
    m_session.Sound().SetDialog(&m_soundDlg);
    // A held space bar's repeats never pass for presses and releases.
    CKeyRepeat::Instance();
}

CApp::~CApp() {
    EndRun();
    m_session.Sound().SetDialog(nullptr);
    m_session.TextPad().SetDialog(nullptr);
    m_session.RegisterComposeDialog(nullptr);
    m_session.RegisterReadDialog(nullptr);
    m_session.RegisterReconnectDialog(nullptr);
    m_session.RegisterWaitDialog(nullptr);
    m_session.RegisterLeaderDialog(nullptr);
    m_session.RegisterProgressDialog(nullptr);
}

bool CApp::Start() {
    m_mainDlg = std::make_unique<CMainDlg>(m_session, m_link);
    if (m_ownPrompter)
        m_ownPrompter->SetParent(m_mainDlg.get());
    m_mainDlg->Init();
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
    m_session.SetQuitHandler([&loop] { loop.quit(); });
    if (Start())
        loop.exec();
    m_session.SetQuitHandler({});
    EndRun();
    return 0;
}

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
    m_mainDlg.reset();
}
