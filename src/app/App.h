#pragma once
// CApp: the application object and owner of the client's long-lived objects,
// created in this order and destroyed in reverse: the server link,
// the controller, then the dialog objects. The main window is not one of
// them: it exists for the run and is destroyed first. CApp makes the windows,
// so it connects their signals to the controller's operations: the windows
// never call the controller themselves.
#include "app/Dialogs.h"
#include "app/Prompter.h"
#include "collab/LeaderDlg.h"
#include "collab/WaitDlg.h"
#include "login/ReconnectDlg.h"
#include "messages/ComposeDlg.h"
#include "messages/Messages.h"
#include "messages/ReadMsgDlg.h"
#include "net/ServerLink.h"
#include "session/CSession.h"
#include "sound/SoundDlg.h"
#include "textpad/TextPad.h"
#include "textpad/TextPadDlg.h"

#include <memory>

class CMainDlg;
class CNetworkWindow;

class CApp {
public:
    // With no prompter, questions and messages open real Qt dialogs.
    explicit CApp(CPrompter* prompter = nullptr);
    ~CApp();

    // Creates the main window and runs its initialisation (which asks the
    // start-up question and connects). False when the run has already ended.
    bool Start();
    // Start, then the main window's run until Quit or a fatal error.
    int Run();
    // Destroys the main window, as the end of the run does.
    void EndRun();

    // Test seam: the objects the application owns, for tests and benchmarks
    // that drive and inspect a whole client.
    CSession& Session() { return m_session; }
    CServerLink& Link() { return m_link; }
    CMainDlg* MainWindow() const { return m_mainDlg.get(); }
    CProgressDlg& ProgressDialog() { return m_progressDlg; }
    CLeaderDlg& LeaderDialog() { return m_leaderDlg; }
    CWaitDlg& WaitDialog() { return m_waitDlg; }
    CReconnectDlg& ReconnectDialog() { return m_reconnectDlg; }
    CReadMsgDlg& ReadDialog() { return m_readDlg; }
    CComposeDlg& ComposeDialog() { return m_composeDlg; }
    CSoundDlg& SoundDialog() { return m_soundDlg; }
    CTextPadDlg& TextPadDialog() { return m_textPadDlg; }

private:
    // The main window's menus, keys and pages, and the dialog objects'
    // buttons, to the operations they ask for.
    void ConnectMainWindow();
    void ConnectDialogs();

    std::unique_ptr<CQtPrompter> m_ownPrompter;
    CPrompter& m_prompter;
    CServerLink m_link;
    CSession m_session;
    CProgressDlg m_progressDlg;
    CLeaderDlg m_leaderDlg;
    CWaitDlg m_waitDlg;
    CReconnectDlg m_reconnectDlg;
    CReadMsgDlg m_readDlg;
    CComposeDlg m_composeDlg;
    CTextPadDlg m_textPadDlg;
    CSoundDlg m_soundDlg;
    std::unique_ptr<CMainDlg> m_mainDlg;
    // Made and destroyed with the main window (the connect worker reports to it).
    std::unique_ptr<CNetworkWindow> m_networkWindow;
};
