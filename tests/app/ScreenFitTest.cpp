// Every window inside the screen's available area, whatever the screen: the
// test runs on screens from 1024 by 768 up at scale factors 1 and 2 (see
// CMakeLists.txt), with the offscreen platform's frames.
#include "app/OwnedWindow.h"
#include "textpad/TextPad.h"
#include "app/Prompter.h"
#include "app/StatusLine.h"
#include "collab/ChatFixture.h"
#include "login/LoginPage.h"
#include "login/TabStopDelegate.h"
#include "login/UsersPage.h"
#include "messages/ComposeDlg.h"
#include "sound/Sound.h"
#include "whiteboard/Whiteboard.h"
#include "whiteboard/WhiteboardDlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <functional>

namespace {
QRect GlobalRect(const QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}
// The window with its frame where the platform has it: under a window
// manager the widget's own copy of the frame can lag behind.
QRect FrameRect(const QWidget* window) {
    if (QGuiApplication::platformName() == QLatin1String("xcb") && window->windowHandle())
        return window->windowHandle()->frameGeometry();
    return window->frameGeometry();
}
bool KnownFrame(const QMargins& m) {
    return !m.isNull() && m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0;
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
    // A button inside a scrolling part is reached by scrolling; every other
    // one lies inside the window itself.
    void ExpectOnScreen(const QWidget* window, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
        const QRect avail = Available();
        // Under a window manager the frame, and where it put the window, are
        // known once the window is exposed with its frame, and its placement
        // comes after the window is mapped: on a loaded machine that takes
        // seconds. The offscreen platform has no frames to wait for.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            waitFor(
                [&] {
                    const QWindow* handle = window->windowHandle();
                    const bool framed = !(window->windowFlags() & Qt::FramelessWindowHint);
                    return handle && (!framed || KnownFrame(handle->frameMargins())) &&
                           !FrameRect(window).isEmpty();
                },
                20000);
            waitFor([&] { return avail.contains(FrameRect(window)); }, 20000);
        }
        EXPECT_TRUE(avail.contains(FrameRect(window)))
            << Describe(FrameRect(window)) << " on " << Describe(avail);
        const QRect inside = GlobalRect(window);
        for (const QPushButton* b : window->findChildren<QPushButton*>()) {
            if (!b->isVisibleTo(window) || !b->isVisible())
                continue;
            if (InScrollArea(b, window))
                continue;
            EXPECT_TRUE(avail.contains(GlobalRect(b))) << b->text().toStdString();
            EXPECT_TRUE(inside.contains(GlobalRect(b)))
                << b->text().toStdString() << " at " << Describe(GlobalRect(b)) << " in "
                << Describe(inside);
            EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString();
        }
    }
    static bool InScrollArea(const QWidget* w, const QWidget* window) {
        for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
            if (qobject_cast<const QScrollArea*>(p))
                return true;
        return false;
    }
};

TEST_F(ScreenFit, TheMainWindowWithEveryPageStatusLineAndQuitButtonIsOnTheScreen) {
    StartConnected();
    const QRect avail = Available();
    ExpectOnScreen(Main(), "main window");
    // Quit is checked by itself because ExpectOnScreen would pass over it inside a scroll area.
    // The search starts at the Login page, as the status line has the same ID.
    EXPECT_TRUE(avail.contains(GlobalRect(findControlAs<QWidget>(Main()->LoginPage(), 1009))))
        << "Quit";
    const QWidget* status = Main()->findChild<CStatusLine*>(); // 1009 is also Quit's ID
    ASSERT_NE(status, nullptr);
    const QWidget* progress = findControlAs<QProgressBar>(Main(), 1010);
    for (const QWidget* w : {static_cast<const QWidget*>(status), progress})
        EXPECT_TRUE(avail.contains(GlobalRect(w))) << Describe(GlobalRect(w));
    // Only the visible page's buttons are measured, so each page takes its turn in front.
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
    ASSERT_TRUE(Session().Messages().BeginCompose());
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
    Session().TextPad().OpenTextPad(false);
    ExpectOnScreen(m_app->TextPadDialog().Window(), "TextPad");
    Session().TextPad().CloseTextPad(false);
    Session().Sound().OpenDialog(true);
    ExpectOnScreen(m_app->SoundDialog().Window(), "sound");
    Session().Sound().CloseDialog();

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
    ASSERT_TRUE(waitFor([&] { return FrameRect(Main()).width() >= avail.width() - 10; }));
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

// Every window of the client as it opens, one case each: it fits the screen
// with its frame, and its buttons (Send and Cancel of the Compose window
// among them) are on the screen.
TEST_F(ScreenFit, EveryWindowOpensInsideTheScreenWithItsButtonsOnIt) {
    StartLoggedIn();
    struct Case {
        const char* what;
        std::function<QWidget*()> open;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"main window", [&] { return static_cast<QWidget*>(Main()); }, [] {}},
        {"Compose Message",
         [&] {
             m_app->ComposeDialog().Open(Main());
             return static_cast<QWidget*>(m_app->ComposeDialog().Window());
         },
         [&] { m_app->ComposeDialog().Close(); }},
        {"Read Message",
         [&] {
             m_app->ReadDialog().Open(Main(), "pat", "kim", "Lab times",
                                      "The lab is open\nfrom nine to five.");
             return static_cast<QWidget*>(m_app->ReadDialog().Window());
         },
         [&] { m_app->ReadDialog().Close(); }},
        {"TextPad",
         [&] {
             m_app->TextPadDialog().Open(Main());
             return static_cast<QWidget*>(m_app->TextPadDialog().Window());
         },
         [&] { m_app->TextPadDialog().Close(); }},
        {"Record Sound",
         [&] {
             m_app->SoundDialog().Open(Main());
             return static_cast<QWidget*>(m_app->SoundDialog().Window());
         },
         [&] { m_app->SoundDialog().Close(); }},
        {"whiteboard, small picture",
         [&] {
             Session().Whiteboard().OpenBlankWhiteboard(200, 150, 0);
             return static_cast<QWidget*>(Session().Whiteboard().WhiteboardDlg(0).Window());
         },
         [&] { Session().Whiteboard().DestroyWhiteboardWindow(0); }},
        {"whiteboard, picture larger than the screen",
         [&] {
             Session().Whiteboard().OpenBlankWhiteboard(3000, 2400, 0);
             return static_cast<QWidget*>(Session().Whiteboard().WhiteboardDlg(0).Window());
         },
         [&] { Session().Whiteboard().DestroyWhiteboardWindow(0); }},
        {"progress",
         [&] {
             Session().OpenProgressDialog();
             return static_cast<QWidget*>(m_app->ProgressDialog().Window());
         },
         [&] { Session().CloseProgressDialog(); }},
        {"leadership",
         [&] {
             Session().OpenLeadershipWindow();
             return static_cast<QWidget*>(m_app->LeaderDialog().Window());
         },
         [&] { Session().CloseLeadershipWindow(); }},
        {"waiting",
         [&] {
             m_app->WaitDialog().Open(Main(), "Waiting for kim to answer the request.");
             return static_cast<QWidget*>(m_app->WaitDialog().Window());
         },
         [&] { m_app->WaitDialog().Close(); }},
        {"options",
         [&] {
             Main()->ShowOptions();
             return static_cast<QWidget*>(Main()->findChild<COptionsDlg*>());
         },
         [&] { delete Main()->findChild<COptionsDlg*>(); }},
        {"reconnect",
         [&] {
             m_app->ReconnectDialog().Open(Main(), "The connection to the class server was lost.");
             return static_cast<QWidget*>(m_app->ReconnectDialog().Window());
         },
         [&] { m_app->ReconnectDialog().Close(); }},
    };
    for (const Case& c : cases) {
        QWidget* w = c.open();
        ExpectOnScreen(w, c.what);
        c.close();
    }
}

// The Users page's Location column: the header shows it whole in the window as it opens,
// and every member's location, however long, is reached by scrolling the list sideways.
TEST_F(ScreenFit, TheLocationColumnIsShownWholeOrReachedByScrolling) {
    StartLoggedIn();
    // Empties the directory first, so that the count of 4 awaited below means the header and the
    // three members sent here.
    m_server.SendFrame(OP_DIRECTORY_RESET, "");
    // The longest stands in the middle, so a scrolling range taken from the first or the last row
    // alone would be too short.
    const std::string locations[] = {"Library", "Physics Building, Room 204 (east wing)", "Lab"};
    const char* names[] = {"ann", "bo", "zed"};
    for (int i = 0; i < 3; ++i)
        m_server.SendFrame(OP_DIRECTORY_ADD, std::string(names[i]) + "\nf2\nf3\n" +
                                                 locations[i] + "\nsubj\nIdle\n0\nf8\n");
    QListWidget* list = Main()->UsersPage()->Individuals();
    ASSERT_TRUE(waitFor([&] { return list->count() == 4; }));
    // The list has to be on the visible page, since its viewport width means little before it is
    // laid out.
    Main()->SelectPage(TAB_USERS);
    ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
    auto* delegate = dynamic_cast<CTabStopDelegate*>(list->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    const QFontMetrics metrics(list->font());
    // Location is the third column, so it starts two tab stops from the left: with stops 80 pixels
    // apart, at 160. The delegate is asked for the distance, so the test measures with the stops
    // the list draws with.
    const int column = static_cast<int>(2 * delegate->TabStopPixels(list->font()));
    // The furthest pixel of a row that can be brought into view. A viewport 300 wide whose scroll
    // bar goes up to 120 reaches 420.
    auto reach = [&] { return list->viewport()->width() + list->horizontalScrollBar()->maximum(); };
    // From a screen 640 wide (1280 at a scale factor of 2) the header shows whole; on a
    // narrower one it scrolls too.
    if (Available().width() >= 640) {
        EXPECT_LE(column + metrics.horizontalAdvance("Location"), list->viewport()->width())
            << "the header's Location is cut";
    }
    for (const std::string& location : locations) {
        const int end = column + metrics.horizontalAdvance(QString::fromStdString(location));
        // The scrolling range may follow the new rows only after a delay. The result is ignored
        // because the check below repeats the comparison and prints both numbers if it fails.
        waitFor([&] { return reach() >= end; });
        EXPECT_GE(reach(), end) << location;
    }
}

// Qt's own dialogs, as the program's prompter opens them: each fits the
// screen with its buttons (Cancel among them) on it.
TEST_F(ScreenFit, QtsOwnDialogsOpenInsideTheScreen) {
    StartLoggedIn();
    CQtPrompter prompter;
    prompter.SetParent(Main());
    struct Case {
        const char* what;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"save file", [&] { prompter.SaveFile("incoming file", "All Files (*)", QString()); }},
        {"open file", [&] { prompter.OpenFileIn(QString(), "Text Files (*.txt);;All Files (*)"); }},
        // As long as the program's longest messages.
        {"message", [&] { prompter.YesNo(QString("A longer question. ").repeated(16)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool checked = false;
        // Looked at from the dialog's own event loop, then cancelled.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || checked)
                return;
            checked = true;
            ExpectOnScreen(dialog, c.what);
            dialog->reject();
        });
        poll.start(20);
        c.ask();
        poll.stop();
        EXPECT_TRUE(checked);
    }
}
