#pragma once
// CMainDlg: the main window with its five tabs, the status line, the main
// progress bar and the menus. The controller drives it through the
// user-interface operations and its named methods; its menu commands and
// its own buttons and keys are told by signals, which the application
// (CApp) connects.
#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <string>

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
    Q_OBJECT
public:
    CMainDlg();
    ~CMainDlg() override;

    // The initialisation: menus, icon, tabs and pages. The
    // application then connects the window and starts the controller.
    void Init();

    CLoginPage* LoginPage() const { return m_loginPage; }
    CUsersPage* UsersPage() const { return m_usersPage; }
    CChatPage* ChatPage() const { return m_chatPage; }
    CMessagesPage* MessagesPage() const { return m_messagesPage; }
    CContentPage* ContentPage() const { return m_contentPage; }
    // Test seam: the tab widget and the Save Chat item themselves.
    QTabWidget* Tabs() const { return m_tabs; }
    QAction* SaveChatAction() const { return m_saveChat; }
    // The page (MainTab) that shows.
    int CurrentPage() const;
    // The focus goes to where typing starts on the Login page.
    void FocusLoginPage();

    void SetStatusText(const QString& text);
    // "Encrypted", "Not encrypted", or empty without a connection.
    void SetSecurityText(const QString& text);
    void SetProgressRange(int low, int high);
    void StepProgress();
    // The Cancel beside the progress bar (control 1012) works while a body moves.
    void SetTransferRunning(bool on);
    // Test seam: what the status line, the security label and the progress
    // bar show, and the Cancel beside the bar.
    QString StatusText() const;
    QString SecurityText() const;
    int ProgressValue() const { return m_progressPos; }
    int ProgressLow() const { return m_progressLow; }
    int ProgressHigh() const { return m_progressHigh; }
    QPushButton* CancelTransferButton() const { return m_cancelTransfer; }
    void ApplyUiState(int state, const QString& partner);
    void SelectPage(int index);
    // The Messages tab reads "Messages (N)" while N listed messages are unread.
    void SetUnreadMessages(int count);
    void ShowAbout();
    // The Options item: asks for the Options dialog (optionsRequested).
    void ShowOptions();

    // The mark on the Chat tab that something arrived while the window was
    // in the background; it goes when the user sees the Chat page.
    void SetChatTabMark(bool on);
    // Test seam: whether the Chat tab bears the mark.
    bool ChatTabMarked() const { return m_chatMarked; }

signals:
    void saveChatRequested();
    void optionsRequested();
    // Quit (the menu's item, or Escape on the window itself).
    void quitRequested();
    // The close box: the window stays until the run ends.
    void closeRequested();
    // Cancel beside the progress bar.
    void cancelTransferClicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* PageFocusControl(int index) const;

    void UpdateProgressBar();
    void HoldProgressPainting();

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

// The pages, for the operations; nothing while there is no main window.
inline CLoginPage* LoginPageOf(CMainDlg* dlg) {
    return dlg ? dlg->LoginPage() : nullptr;
}
inline CUsersPage* UsersPageOf(CMainDlg* dlg) {
    return dlg ? dlg->UsersPage() : nullptr;
}
inline CChatPage* ChatPageOf(CMainDlg* dlg) {
    return dlg ? dlg->ChatPage() : nullptr;
}
inline CContentPage* ContentPageOf(CMainDlg* dlg) {
    return dlg ? dlg->ContentPage() : nullptr;
}
inline CMessagesPage* MessagesPageOf(CMainDlg* dlg) {
    return dlg ? dlg->MessagesPage() : nullptr;
}
