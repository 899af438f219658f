#pragma once
// CMainDlg: the main window with its five tabs, the status line, the main
// progress bar and the menus. CSession drives it through the user-interface
// operations; its own buttons and menu commands only forward.
#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <string>

class CSession;
class CServerLink;
class CNetworkWindow;
class CLoginPage;
class CUsersPage;
class CChatPage;
class CMessagesPage;
class CContentPage;
class QTabWidget;
class CStatusLine;
class QProgressBar;
class QPushButton;
class QAction;
class QLabel;

// Display globals shared by the user-interface operations.
extern bool g_inChat;
extern std::string g_chatPartner;

enum MainTab { TAB_LOGIN = 0, TAB_USERS = 1, TAB_CHAT = 2, TAB_MESSAGES = 3, TAB_CONTENT = 4 };

class CMainDlg : public QMainWindow {
public:
    CMainDlg(CSession& session, CServerLink& link);
    ~CMainDlg() override;

    // The designed initialisation: menus, icon, network window, tabs and
    // pages, registration with the controller, then the controller's start-up.
    void Init();

    CLoginPage* LoginPage() const { return m_loginPage; }
    CUsersPage* UsersPage() const { return m_usersPage; }
    CChatPage* ChatPage() const { return m_chatPage; }
    CMessagesPage* MessagesPage() const { return m_messagesPage; }
    CContentPage* ContentPage() const { return m_contentPage; }
    QTabWidget* Tabs() const { return m_tabs; }
    QAction* SaveChatAction() const { return m_saveChat; }

    void SetStatusText(const QString& text);
    QString StatusText() const;
    // "Encrypted", "Not encrypted", or empty without a connection.
    QString SecurityText() const;
    void SetProgressRange(int low, int high);
    void StepProgress();
    int ProgressValue() const { return m_progressPos; }
    int ProgressLow() const { return m_progressLow; }
    int ProgressHigh() const { return m_progressHigh; }
    // The Cancel beside the progress bar (control 1012) works while a body moves.
    void SetTransferRunning(bool on);
    QPushButton* CancelTransferButton() const { return m_cancelTransfer; }
    void ApplyUiState(int state, const QString& partner);
    void SelectPage(int index);
    // The Messages tab reads "Messages (N)" while N listed messages are unread.
    void SetUnreadMessages(int count);
    void ShowAbout();
    void ShowOptions();

    // The mark on the Chat tab that something arrived while the window was
    // in the background; it goes when the user sees the Chat page.
    void SetChatTabMark(bool on);
    bool ChatTabMarked() const { return m_chatMarked; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* PageFocusControl(int index) const;
    void UpdateProgressBar();
    void HoldProgressPainting();

    CSession& m_session;
    CServerLink& m_link;
    std::unique_ptr<CNetworkWindow> m_networkWindow;
    QTabWidget* m_tabs = nullptr;
    CStatusLine* m_status = nullptr;
    QLabel* m_security = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancelTransfer = nullptr;
    QAction* m_saveChat = nullptr;
    CLoginPage* m_loginPage = nullptr;
    CUsersPage* m_usersPage = nullptr;
    CChatPage* m_chatPage = nullptr;
    CMessagesPage* m_messagesPage = nullptr;
    CContentPage* m_contentPage = nullptr;
    bool m_chatMarked = false;
    void ClearChatMarkIfSeen();
    int m_progressLow = 0;
    int m_progressHigh = 100;
    int m_progressPos = 0;
    // Which hundredth of the bar (in whole pixels) the value it was last given showed.
    std::int64_t m_progressShownPixel = -1;
};

// The window icon, drawn in code.
QIcon AppIcon();
