// Screen capture on a real X server (the test runs itself under xvfb-run): the frozen screen
// image, the dragged area in both directions, the client's own windows left out of it, the
// blank mode, and the overlay and selection dialog themselves.
#include "PictureHelpers.h"
#include "WhiteboardFixture.h"

#include "app/Prompter.h"
#include "messages/ComposeDlg.h"
#include "whiteboard/CaptureWnd.h"

#include <QButtonGroup>
#include <QGuiApplication>
#include <QPalette>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#endif

namespace {
constexpr QRgb kPaint = 0xFF20C040u;

bool OnX() {
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

// True when a window manager runs on the X display (it frames the windows).
bool WindowManagerRunning() {
#if __has_include(<xcb/xcb.h>)
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_property_reply_t* prop = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool running = prop && xcb_get_property_value_length(prop) > 0;
    free(prop);
    free(atom);
    return running;
#else
    return false;
#endif
}

#define REQUIRE_X()                                                                                \
    do {                                                                                           \
        if (!OnX())                                                                                \
            GTEST_SKIP() << "needs an X server (xvfb-run is not installed)";                       \
    } while (0)

std::string Describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// A plain window of one colour at a known place of the screen.
std::unique_ptr<QWidget> PaintedWindow(QRect where, QColor colour) {
    auto w = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
    w->setGeometry(where);
    w->show();
    return w;
}
} // namespace

class Capture : public WhiteboardTest {};

TEST_F(Capture, DraggedAreaOfTheScreenWithoutTheClientsWindows) {
    REQUIRE_X();
    StartWbChat();
    const QRect area(100, 100, 160, 120);
    auto painted = PaintedWindow(area, QColor::fromRgb(kPaint));
    ASSERT_TRUE(waitFor([&] {
        return GrabWholeScreen(nullptr).copy(area).pixel(80, 60) == kPaint;
    })) << "the painted window never reached the screen";
    // The client's main window lies over the painted one.
    Main()->setGeometry(QRect(80, 80, 300, 260));
    Main()->raise();
    ASSERT_TRUE(waitFor([&] {
        return GrabWholeScreen(nullptr).copy(area).pixel(80, 60) != kPaint;
    })) << "the main window never covered the painted one";

    const struct { QPoint a, b; } drags[] = {{{110, 110}, {150, 140}}, {{150, 140}, {110, 110}}};
    for (const auto& d : drags) {
        m_prompter.selections.push_back(0);
        m_prompter.areas.push_back(CPrompter::AreaDrag{d.a, d.b});
        Button(Chat(), 1029)->click();
        ASSERT_TRUE(Board().Exists());
        EXPECT_EQ(Board().Picture().size(), QSize(40, 30));
        EXPECT_EQ(CountColor(Board().Picture(), kPaint), 40 * 30);
        EXPECT_TRUE(Main()->isVisible());
        EXPECT_EQ(m_prompter.lastScreen.size(), QGuiApplication::primaryScreen()->size());
        Session().Whiteboard().CloseWhiteboard(0);
    }
    // Blank: nothing is taken from the screen, and no area is asked for.
    m_prompter.shown.clear();
    m_prompter.selections.push_back(1);
    Button(Chat(), 1029)->click();
    ASSERT_TRUE(Board().Exists());
    EXPECT_TRUE(m_prompter.Entries("area: ").isEmpty());
    EXPECT_EQ(CountColor(Board().Picture(), 0xFFFFFFFFu),
              Board().Picture().width() * Board().Picture().height());
}

// A drag from x = 10 to x = 20 holds the columns 10 to 19; either direction is the same.
TEST(CapturePicture, DragGivesTheAreaInBothDirections) {
    const QImage screen = Noise(64, 48);
    const QImage want = screen.copy(10, 5, 10, 20);
    EXPECT_TRUE(SamePixels(PictureOfDrag(screen, {0, 0}, {10, 5}, {20, 25}, AREA_COPY), want));
    EXPECT_TRUE(SamePixels(PictureOfDrag(screen, {0, 0}, {20, 25}, {10, 5}, AREA_COPY), want));
    EXPECT_TRUE(SamePixels(PictureOfDrag(screen, {0, 0}, {20, 5}, {10, 25}, AREA_COPY), want));
    const QImage blank = PictureOfDrag(screen, {0, 0}, {20, 25}, {10, 5}, AREA_BLANK);
    EXPECT_EQ(blank.size(), QSize(10, 20));
    EXPECT_EQ(CountColor(blank, 0xFFFFFFFFu), 200);
    // No width or height: one pixel in that direction.
    EXPECT_EQ(PictureOfDrag(screen, {0, 0}, {7, 7}, {7, 7}, AREA_COPY).size(), QSize(1, 1));
}

TEST(CaptureOverlay, PressOnTheHintDragAndRelease) {
    const QImage screen = Noise(200, 150);
    CCaptureWnd overlay;
    std::optional<std::optional<CCaptureWnd::Drag>> result;
    overlay.Start(screen, [&](std::optional<CCaptureWnd::Drag> d) { result = d; });
    ASSERT_NE(overlay.Hint(), nullptr);
    EXPECT_TRUE(overlay.Hint()->isVisible());
    const QPoint origin = overlay.geometry().topLeft();
    // A press on the hint starts the drag there and takes the hint away.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5),
                      QPointF(origin + overlay.Hint()->geometry().topLeft() + QPoint(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    const QPoint start = press.globalPosition().toPoint();
    QApplication::sendEvent(overlay.Hint(), &press);
    EXPECT_EQ(overlay.Hint(), nullptr);
    EXPECT_TRUE(overlay.Dragging());
    overlay.Move(origin + QPoint(150, 120));
    EXPECT_FALSE(SamePixels(overlay.Shown(), screen)); // the rubber band shows
    overlay.Move(origin + QPoint(20, 10));
    overlay.Release(origin + QPoint(20, 10));
    EXPECT_TRUE(SamePixels(overlay.Shown(), screen)); // and is gone again
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->first, start);
    EXPECT_EQ((*result)->second, origin + QPoint(20, 10));
    EXPECT_FALSE(overlay.isVisible());
    // Only one drag per run.
    overlay.Press(origin + QPoint(1, 1));
    EXPECT_FALSE(overlay.Dragging());
}

TEST(CaptureOverlay, EscapeEndsWithoutADrag) {
    CCaptureWnd overlay;
    std::optional<std::optional<CCaptureWnd::Drag>> result;
    overlay.Start(Noise(50, 40), [&](std::optional<CCaptureWnd::Drag> d) { result = d; });
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&overlay, &esc);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.Hint(), nullptr);
}

// The program's own prompter runs the overlay until the drag ends.
TEST(CaptureOverlay, ProgramPrompterReturnsTheDrag) {
    CQtPrompter prompter;
    QTimer::singleShot(0, [] {
        CCaptureWnd* overlay = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* o = dynamic_cast<CCaptureWnd*>(w); o && o->isVisible())
                overlay = o;
        ASSERT_NE(overlay, nullptr);
        // The press takes the hint (another top-level window) away.
        const QPoint o = overlay->geometry().topLeft();
        overlay->Press(o + QPoint(30, 40));
        overlay->Move(o + QPoint(5, 6));
        overlay->Release(o + QPoint(5, 6));
    });
    const auto drag = prompter.SelectArea(Noise(80, 60));
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->second - drag->first, QPoint(-25, -34));
}

TEST(SelectionDialog, ScreenCaptureCheckedFirst) {
    CWbSelectDlg dlg(nullptr);
    EXPECT_EQ(dlg.Choice(), 0);
    const struct {
        int id;
        const char* text;
        int choice;
    } radios[] = {
        {1061, "Screen Capture", 0}, {1062, "Blank WhiteBoard", 1}, {1063, "Existing File", 2}};
    for (const auto& r : radios) {
        auto* radio = findControlAs<QRadioButton>(&dlg, r.id);
        ASSERT_NE(radio, nullptr) << r.id;
        EXPECT_EQ(radio->text(), r.text);
        radio->click();
        EXPECT_EQ(dlg.Choice(), r.choice);
    }
    EXPECT_NE(findControl(&dlg, 1), nullptr);
    EXPECT_NE(findControl(&dlg, 2), nullptr);
}

// After a capture every window of the client is back exactly where it was.
TEST_F(Capture, WindowsComeBackWhereTheyWereAfterACapture) {
    REQUIRE_X();
    StartWbChat();
    Main()->setGeometry(QRect(60, 70, 400, 320));
    Session().Whiteboard().OpenBlankWhiteboard(120, 90, 1);
    ASSERT_TRUE(Board(1).Exists());
    QWidget* board = Board(1).Window();
    board->move(300, 200);
    ASSERT_TRUE(waitFor([&] { return board->pos() == QPoint(300, 200); }));
    // A window of another feature, moved by the user.
    ASSERT_TRUE(Session().Messages().BeginCompose());
    QWidget* compose = m_app->ComposeDialog().Window();
    compose->move(420, 40);
    ASSERT_TRUE(waitFor([&] { return compose->pos() == QPoint(420, 40); }));
    const QPoint mainAt = Main()->pos();
    const QSize mainSize = Main()->size();
    m_prompter.selections.push_back(0);
    m_prompter.areas.push_back(CPrompter::AreaDrag{{10, 10}, {50, 40}});
    Button(Chat(), 1029)->click();
    ASSERT_TRUE(Board().Exists());
    EXPECT_TRUE(waitFor([&] { return Main()->pos() == mainAt && board->pos() == QPoint(300, 200); }))
        << "main at " << Main()->pos().x() << "," << Main()->pos().y() << "; board at "
        << board->pos().x() << "," << board->pos().y();
    EXPECT_EQ(Main()->size(), mainSize);
    EXPECT_TRUE(waitFor([&] { return compose->pos() == QPoint(420, 40); }))
        << "compose at " << compose->pos().x() << "," << compose->pos().y();
}

// After a capture every window the client had on the screen is back exactly where it was,
// with its size: windows placed anywhere, also tight against the screen's edges.
TEST_F(Capture, EveryWindowComesBackExactlyWhereItWas) {
    StartWbChat();
    const QRect avail = Main()->screen()->availableGeometry();
    m_app->ComposeDialog().Open(Main());
    m_app->LeaderDialog().Open(Main());
    ReceiveBlank(120, 90);
    ASSERT_TRUE(Board(0).Exists());
    QWidget* compose = m_app->ComposeDialog().Window();
    QWidget* leader = m_app->LeaderDialog().Window();
    QWidget* board = Board(0).Window();
    // Each window with the frame position and size it is given.
    const struct {
        const char* what;
        QWidget* window;
        QPoint pos;
        QSize size;
    } placed[] = {
        {"main window", Main(), QPoint(40, 30), QSize(520, 420)},
        {"compose, at the bottom right corner", compose,
         avail.bottomRight() + QPoint(1, 1) - QPoint(430, 380), QSize(430, 380)},
        {"leadership, at the top right", leader, QPoint(avail.right() + 1 - 260, avail.top()),
         leader->size()},
        {"whiteboard, at the bottom left", board,
         QPoint(avail.left(), avail.bottom() + 1 - board->frameGeometry().height()),
         board->size()},
    };
    for (const auto& p : placed) {
        p.window->resize(p.size);
        p.window->move(p.pos);
    }
    std::vector<std::pair<QRect, QRect>> before;
    const bool managed = WindowManagerRunning();
    for (const auto& p : placed) {
        // Under a window manager the frame comes a moment later, and the manager may move
        // the window to make room for it: what was there before the capture is the framed
        // place, wherever that is.
        if (managed) {
            ASSERT_TRUE(waitFor([&] {
                return p.window->isVisible() && p.window->frameGeometry() != p.window->geometry();
            })) << p.what;
        } else {
            ASSERT_TRUE(waitFor([&] { return p.window->isVisible() && p.window->pos() == p.pos; }))
                << p.what;
        }
    }
    for (const auto& p : placed)
        before.emplace_back(p.window->frameGeometry(), p.window->geometry());

    // A whiteboard for the message being composed, captured from an area of the screen.
    m_prompter.selections.push_back(0);
    m_prompter.areas.push_back(CPrompter::AreaDrag{{10, 10}, {60, 50}});
    Session().Messages().AttachNewWhiteboard();
    ASSERT_TRUE(Board(1).Exists());
    for (std::size_t i = 0; i < std::size(placed); ++i) {
        const auto& p = placed[i];
        SCOPED_TRACE(p.what);
        ASSERT_TRUE(waitFor([&] { return p.window->isVisible(); }));
        waitFor([&] { return p.window->frameGeometry() == before[i].first; });
        EXPECT_EQ(Describe(p.window->frameGeometry()), Describe(before[i].first));
        EXPECT_EQ(Describe(p.window->geometry()), Describe(before[i].second));
    }
}
