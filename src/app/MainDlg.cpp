// Main window: layout, tab handling, status, progress and enabling by state.
#include "app/MainDlg.h"

#include "app/AppIcon.h"
#include "app/Attention.h"
#include "app/Controls.h"
#include "app/Dialogs.h"
#include "app/OwnedWindow.h"
#include "app/StatusLine.h"
#include "app/UiState.h"
#include "collab/ChatLog.h"
#include "collab/ChatPage.h"
#include "collab/ContentPage.h"
#include "login/LoginPage.h"
#include "login/UsersPage.h"
#include "messages/MessagesPage.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>

bool g_inChat = false;
std::string g_chatPartner;

namespace {
// The Chat tab's mark: a small filled dot in the highlight colour.
QIcon ArrivalMarkIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe0, 0x6c, 0x00));
    p.drawEllipse(QRectF(3, 3, 10, 10));
    return QIcon(pixmap);
}

// The platform's key for a standard item, or the common one where the
// platform names none.
QKeySequence StandardKey(QKeySequence::StandardKey key, const char* common) {
    const QKeySequence own(key);
    return own.isEmpty() ? QKeySequence(QString::fromLatin1(common)) : own;
}

// The desktop's usual keys for these items; the captions stay as they are.
void SetStandardShortcuts(QAction* saveChat, QAction* options, QAction* quit, QAction* about) {
    saveChat->setShortcut(StandardKey(QKeySequence::Save, "Ctrl+S"));
    options->setShortcut(StandardKey(QKeySequence::Preferences, "Ctrl+,"));
    quit->setShortcut(StandardKey(QKeySequence::Quit, "Ctrl+Q"));
    about->setShortcut(QKeySequence(Qt::Key_F1));
}
} // namespace

CMainDlg::CMainDlg() {
    setWindowTitle(QStringLiteral("Vestrel 3.0"));
    resize(680, 460);
}

CMainDlg::~CMainDlg() = default;

void CMainDlg::Init() {
    // Menus: File, and Help in place of the system menu's About item.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    m_saveChat = file->addAction(QStringLiteral("Save &Chat"), this, &CMainDlg::saveChatRequested);
    TagAction(m_saveChat, 32773);
    // Off: the saved chat is the plain transcript; on: each line
    // gets its local time.
    QAction* withTimes = file->addAction(QStringLiteral("Save Chat with &Times"));
    withTimes->setCheckable(true);
    withTimes->setChecked(SaveChatWithTimes());
    connect(withTimes, &QAction::toggled, this, [](bool on) { SetSaveChatWithTimes(on); });
    TagAction(withTimes, 32775);
    QAction* options = file->addAction(QStringLiteral("&Options"), [this] { ShowOptions(); });
    TagAction(options, 32772);
    QAction* quit = file->addAction(QStringLiteral("&Quit"), this, &CMainDlg::quitRequested);
    TagAction(quit, 32774);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about =
        help->addAction(QStringLiteral("&About Vestrel 3..."), [this] { ShowAbout(); });
    TagAction(about, 16);
    SetStandardShortcuts(m_saveChat, options, quit, about);

    setWindowIcon(AppIcon());

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    m_tabs = Tag(new QTabWidget(central), 1002, QStringLiteral("Pages"));
    m_status = Tag(new CStatusLine(central), 1009, QStringLiteral("Status"));
    m_progress = Tag(new QProgressBar(central), 1010, QStringLiteral("Progress"));
    m_progress->setTextVisible(false);
    // Whether the connection is encrypted, beside the status line.
    m_security = Tag(new QLabel(central), 1011, QStringLiteral("Connection security"));
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(m_status, 1);
    statusRow->addWidget(m_security);
    // Cancel beside the bar ends the transfer the bar shows; it is there
    // only while a body is on its way.
    m_cancelTransfer =
        Tag(new QPushButton(QStringLiteral("Cancel"), central), 1012,
            QStringLiteral("Cancel Transfer"));
    m_cancelTransfer->setAccessibleDescription(
        QStringLiteral("Stops the file or message that is being sent or received"));
    m_cancelTransfer->setEnabled(false);
    m_cancelTransfer->setFocusPolicy(Qt::StrongFocus);
    connect(m_cancelTransfer, &QPushButton::clicked, this, &CMainDlg::cancelTransferClicked);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(m_progress, 1);
    progressRow->addWidget(m_cancelTransfer);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(statusRow);
    layout->addLayout(progressRow);
    setCentralWidget(central);

    // The pages are made first, then inserted in tab order.
    m_usersPage = new CUsersPage(m_tabs);
    m_messagesPage = new CMessagesPage(m_tabs);
    m_chatPage = new CChatPage(m_tabs);
    m_contentPage = new CContentPage(m_tabs);
    m_loginPage = new CLoginPage(m_tabs);
    const std::pair<QWidget*, QString> pages[] = {
        {m_loginPage, QStringLiteral("Login")},
        {m_usersPage, QStringLiteral("Users and Groups")},
        {m_chatPage, QStringLiteral("Chat")},
        {m_messagesPage, QStringLiteral("Messages")},
        {m_contentPage, QStringLiteral("Course Content")},
    };
    for (const auto& [page, caption] : pages) {
        // The page is named like its tab, so automation can tell which one shows.
        page->setAccessibleName(caption);
        m_tabs->addTab(page, caption);
    }
    m_tabs->setCurrentIndex(TAB_LOGIN);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (QWidget* w = PageFocusControl(index))
            w->setFocus();
        ClearChatMarkIfSeen();
    });
    // The first showing fits into the screen's available area.
    InstallScreenFit(this);
    SetProgressRange(m_progressLow, m_progressHigh);
}

int CMainDlg::CurrentPage() const {
    return m_tabs->currentIndex();
}

void CMainDlg::FocusLoginPage() {
    if (QWidget* w = PageFocusControl(TAB_LOGIN))
        w->setFocus();
}

QWidget* CMainDlg::PageFocusControl(int index) const {
    switch (index) {
    case TAB_LOGIN:
        return m_loginPage->FocusControl();
    case TAB_USERS:
        return m_usersPage->FocusControl();
    case TAB_CHAT:
        return m_chatPage->FocusControl();
    case TAB_MESSAGES:
        return m_messagesPage->FocusControl();
    case TAB_CONTENT:
        return m_contentPage->FocusControl();
    default:
        return nullptr;
    }
}

void CMainDlg::SetStatusText(const QString& text) {
    m_status->SetText(text);
}

QString CMainDlg::StatusText() const {
    return m_status->text();
}

void CMainDlg::SetSecurityText(const QString& text) {
    m_security->setText(text);
    // The accessible name is the label's caption; screen readers read its value here.
    m_security->setAccessibleDescription(text);
}

QString CMainDlg::SecurityText() const {
    return m_security->text();
}

void CMainDlg::SetProgressRange(int low, int high) {
    m_progressLow = low;
    m_progressHigh = high;
    m_progressPos = low;
    HoldProgressPainting();
    // QProgressBar shows a busy indicator for an empty range; keep it still.
    m_progress->setRange(low, high > low ? high : low + 1);
    m_progressShownPixel = -1;
    UpdateProgressBar();
}

void CMainDlg::SetTransferRunning(bool on) {
    m_cancelTransfer->setEnabled(on);
}

void CMainDlg::HoldProgressPainting() {
    // QProgressBar repaints itself inside setValue and setRange. A step must
    // not paint: the bar's painting is held back here and resumed by a timer,
    // which schedules one ordinary repaint, so the bar paints at most once a
    // display frame however fast the steps come.
    constexpr int kProgressRepaintMs = 16;
    if (m_progress->updatesEnabled()) {
        m_progress->setUpdatesEnabled(false);
        QTimer::singleShot(kProgressRepaintMs, m_progress,
                           [bar = m_progress] { bar->setUpdatesEnabled(true); });
    }
}

void CMainDlg::StepProgress() {
    // A step past the end starts the bar again from the low end.
    m_progressPos = m_progressPos + 1 > m_progressHigh ? m_progressLow : m_progressPos + 1;
    UpdateProgressBar();
}

void CMainDlg::UpdateProgressBar() {
    // The bar is handed only the steps that move it by a hundredth of its
    // width (at least a pixel), and its two ends: each setValue costs more
    // than the step it shows, and a list of thousands of rows would hand it
    // one per pixel. The range stays the one asked for; ProgressValue()
    // keeps the exact step.
    constexpr int kShownStepsPerRange = 100;
    const int span = m_progress->maximum() - m_progress->minimum();
    const int width = std::max(1, m_progress->width());
    const int stride = (width + kShownStepsPerRange - 1) / kShownStepsPerRange;
    const std::int64_t pixel =
        span > 0 ? std::int64_t{m_progressPos - m_progress->minimum()} * width / span / stride : 0;
    const bool atEnd = m_progressPos <= m_progressLow || m_progressPos >= m_progressHigh;
    if (pixel == m_progressShownPixel && !atEnd)
        return;
    m_progressShownPixel = pixel;
    HoldProgressPainting();
    m_progress->setValue(m_progressPos);
}

void CMainDlg::ApplyUiState(int state, const QString& partner) {
    const bool loggedIn = state == STATE_LOGGED_IN;
    const bool inChat = state == STATE_IN_CHAT;
    m_loginPage->SetLoginControlsEnabled(state == UI_STARTUP || state == STATE_LOGGED_OUT);
    m_usersPage->SetDirectoryEnabled(loggedIn);
    m_usersPage->SetLogoutEnabled(loggedIn || inChat);
    m_chatPage->SetChatControlsEnabled(inChat);
    m_messagesPage->SetButtonsEnabled(loggedIn || inChat);
    m_contentPage->SetViewEnabled(loggedIn || inChat);
    m_saveChat->setEnabled(inChat);
    g_inChat = inChat;
    g_chatPartner = inChat ? partner.toStdString() : std::string();
    switch (state) {
    case STATE_LOGGED_OUT:
        SelectPage(TAB_LOGIN);
        break;
    case STATE_LOGGED_IN:
        SelectPage(TAB_USERS);
        break;
    case STATE_IN_CHAT:
        SelectPage(TAB_CHAT);
        break;
    default:
        break;
    }
}

void CMainDlg::SelectPage(int index) {
    m_tabs->setTabText(
        TAB_CHAT,
        g_inChat ? QStringLiteral("Chatting with %1").arg(QString::fromStdString(g_chatPartner))
                 : QStringLiteral("Chat"));
    m_tabs->setCurrentIndex(index);
    if (QWidget* w = PageFocusControl(index))
        w->setFocus();
}

void CMainDlg::SetUnreadMessages(int count) {
    const QString text =
        count > 0 ? QStringLiteral("Messages (%1)").arg(count) : QStringLiteral("Messages");
    // Setting a tab's text lays out and repaints the whole tab bar, even for
    // the same text; every list's end sets it.
    if (m_tabs->tabText(TAB_MESSAGES) != text)
        m_tabs->setTabText(TAB_MESSAGES, text);
}

void CMainDlg::ShowAbout() {
    auto* dlg = new CAboutDlg(this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    InstallScreenFit(dlg);
    dlg->open();
}

void CMainDlg::ShowOptions() {
    emit optionsRequested();
}

void CMainDlg::SetChatTabMark(bool on) {
    m_chatMarked = on;
    m_tabs->setTabIcon(TAB_CHAT, on ? ArrivalMarkIcon() : QIcon());
    // The tab's tool tip is also its description for assistive tools.
    m_tabs->setTabToolTip(TAB_CHAT, on ? QStringLiteral("Something new has arrived") : QString());
    if (on)
        ClearChatMarkIfSeen();
}

void CMainDlg::ClearChatMarkIfSeen() {
    if (m_chatMarked && m_tabs->currentIndex() == TAB_CHAT && !InBackground(this))
        SetChatTabMark(false);
}

void CMainDlg::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !InBackground(this)) {
        ClearAttention(this);
        ClearChatMarkIfSeen();
    }
    QMainWindow::changeEvent(event);
}

void CMainDlg::closeEvent(QCloseEvent* event) {
    // The close box runs Quit, which may ask first; the window closes when
    // the run ends.
    event->ignore();
    emit closeRequested();
}

void CMainDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Only the window's own Escape quits. One pressed in a field, a list
        // or the chat input reaches here because the control let it pass;
        // inside a page Escape does nothing.
        QWidget* focus = focusWidget();
        if (!focus || focus == this || focus->focusPolicy() == Qt::NoFocus)
            emit quitRequested();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return; // Enter does nothing in the main window itself
    QMainWindow::keyPressEvent(event);
}
