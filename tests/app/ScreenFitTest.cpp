// Every window inside the screen's available area, whatever the screen: the
// test runs on a 1024 by 768 screen and on a 1280 by 1024 screen at a scale
// factor of 2 (see CMakeLists.txt), with the offscreen platform's frames.
#include "app/OwnedWindow.h"
#include "app/StatusLine.h"
#include "collab/ChatFixture.h"
#include "login/LoginPage.h"
#include "login/UsersPage.h"
#include "messages/ComposeDlg.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>

namespace {
QRect GlobalRect(const QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}
std::string Describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}
} // namespace

class ScreenFit : public ChatTest {
protected:
    QRect Available() { return Main()->screen()->availableGeometry(); }
    // The window with its frame, and every push button of it, on the screen.
    void ExpectOnScreen(const QWidget* window, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
        const QRect avail = Available();
        EXPECT_TRUE(avail.contains(window->frameGeometry()))
            << Describe(window->frameGeometry()) << " on " << Describe(avail);
        for (const QPushButton* b : window->findChildren<QPushButton*>()) {
            if (!b->isVisibleTo(window) || !b->isVisible())
                continue;
            EXPECT_TRUE(avail.contains(GlobalRect(b))) << b->text().toStdString();
            EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString();
        }
    }
};

TEST_F(ScreenFit, TheMainWindowWithEveryPageStatusLineAndQuitButtonIsOnTheScreen) {
    StartConnected();
    const QRect avail = Available();
    ExpectOnScreen(Main(), "main window");
    EXPECT_TRUE(avail.contains(GlobalRect(findControlAs<QWidget>(Main()->LoginPage(), 1009))))
        << "Quit";
    const QWidget* status = Main()->findChild<CStatusLine*>(); // 1009 is also Quit's ID
    ASSERT_NE(status, nullptr);
    const QWidget* progress = findControlAs<QProgressBar>(Main(), 1010);
    for (const QWidget* w : {static_cast<const QWidget*>(status), progress})
        EXPECT_TRUE(avail.contains(GlobalRect(w))) << Describe(GlobalRect(w));
    for (int tab : {TAB_USERS, TAB_CHAT, TAB_MESSAGES, TAB_CONTENT, TAB_LOGIN}) {
        SCOPED_TRACE(tab);
        Main()->SelectPage(tab);
        ExpectOnScreen(Main(), "page");
    }
}

TEST_F(ScreenFit, SatelliteWindowsOpenInsideTheScreen) {
    StartLoggedIn();
    const QRect avail = Available();
    // The main window partly off the screen: windows centred on it still fit.
    Main()->move(avail.right() - 200, avail.bottom() - 150);
    Session().RequestChat("kim");
    ExpectOnScreen(m_app->WaitDialog().Window(), "waiting");
    Session().CloseWaitWindow();
    Session().OpenProgressDialog();
    ExpectOnScreen(m_app->ProgressDialog().Window(), "progress");
    Session().CloseProgressDialog();
    Session().OpenLeadershipWindow();
    ExpectOnScreen(m_app->LeaderDialog().Window(), "leadership");
    Session().CloseLeadershipWindow();
    ASSERT_TRUE(Session().BeginCompose());
    ExpectOnScreen(m_app->ComposeDialog().Window(), "compose");
    m_app->ComposeDialog().Close();
    Session().ShareUrl();
    ASSERT_TRUE(waitFor([&] { return Main()->findChild<QDialog*>("urlDialog") != nullptr; }));
    ExpectOnScreen(Main()->findChild<QDialog*>("urlDialog"), "URL");
    Main()->findChild<QDialog*>("urlDialog")->reject();
    m_app->ReconnectDialog().Open(Main(), "The connection to the class server was lost.");
    ExpectOnScreen(m_app->ReconnectDialog().Window(), "reconnecting");
    m_app->ReconnectDialog().Close();
    Session().EnterChat("kim");
    Session().OpenTextPad(false);
    ExpectOnScreen(m_app->TextPadDialog().Window(), "TextPad");
    Session().CloseTextPad(false);
    Session().OpenSoundDialog(true);
    ExpectOnScreen(m_app->SoundDialog().Window(), "sound");
    Session().CloseSoundDialog();

    // Whatever a window asks for, too large or placed outside, it fits.
    struct Case {
        const char* what;
        QSize size;
        std::optional<QPoint> pos;
    };
    const Case cases[] = {
        {"larger than the screen", QSize(3000, 2400), std::nullopt},
        {"placed beyond the corner", QSize(300, 200), QPoint(5000, 4000)},
        {"placed before the origin", QSize(300, 200), QPoint(-400, -300)},
    };
    for (const Case& c : cases) {
        COwnedWindow window;
        window.Create(Main());
        window->resize(c.size);
        if (c.pos)
            window->move(*c.pos);
        window->show();
        ExpectOnScreen(window.get(), c.what);
        window.Destroy();
    }
}

TEST_F(ScreenFit, MaximisedTheLoginFieldsKeepAWidthForAName) {
    StartConnected();
    Main()->showMaximized();
    ASSERT_TRUE(waitFor([&] { return Main()->isMaximized(); }));
    const QRect avail = Available();
    ASSERT_TRUE(waitFor([&] { return Main()->frameGeometry().width() >= avail.width() - 10; }));
    ExpectOnScreen(Main(), "maximised");
    CLoginPage* page = Main()->LoginPage();
    const int chars = page->NameEdit()->fontMetrics().averageCharWidth();
    for (const QLineEdit* field : {page->NameEdit(), page->PasswordEdit()}) {
        EXPECT_LE(field->width(), 40 * chars);
        EXPECT_GE(field->width(), 12 * chars) << "still room for a name";
    }
    EXPECT_GT(page->ClassList()->width(), page->NameEdit()->width())
        << "the class list takes the room";
}
