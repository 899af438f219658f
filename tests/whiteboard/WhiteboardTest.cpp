// The whiteboard against the fake server: frames received and sent, the window's tools, the
// selection and area questions, bitmap files, message slots, and two clients in one chat.
#include "PictureHelpers.h"
#include "WhiteboardFixture.h"

#include "net/ServerLink.h"
#include "store/TempStore.h"
#include "support/BmpWrite.h"
#include "whiteboard/BmpFile.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>

namespace {
constexpr QRgb kRed = 0xFFFF0000u;
constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kBlack = 0xFF000000u;

const QString kConflict = QStringLiteral(
    "Multiple people attempted to send a whiteboard.\nClosing everyone's whiteboard.");

bool HaveImageMagick() {
    return !QStandardPaths::findExecutable("convert").isEmpty();
}

// ImageMagick's convert, run directly; false when it failed.
bool Convert(const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(QStringLiteral("convert"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// ImageMagick's reading of a picture file, through PNG.
QImage ReadWithImageMagick(const QString& path) {
    QByteArray png;
    if (!Convert({path, QStringLiteral("png:-")}, &png))
        return QImage();
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
}

std::string BodyAfter(const std::string& bytes, std::uint8_t op, std::int32_t* size) {
    const std::string head(1, static_cast<char>(op));
    for (std::size_t p = bytes.find(head); p != std::string::npos; p = bytes.find(head, p + 1)) {
        const std::size_t nul = bytes.find('\0', p);
        if (nul == std::string::npos)
            break;
        const std::string text = bytes.substr(p + 1, nul - p - 1);
        if (text.empty() || text.back() != '\n')
            continue;
        *size = LenientInt(text);
        return bytes.substr(nul + 1, static_cast<std::size_t>(std::max(*size, 0)));
    }
    *size = -1;
    return {};
}
} // namespace

// --- Frames received ---

TEST_F(WhiteboardTest, ReceivedBlankOpensWhiteAndRefusesBadSizes) {
    StartWbChat();
    const char* refused[] = {"0\n200\n", "300\n-4\n", "100000\n100000\n", "300\n", ""};
    for (const char* text : refused) {
        m_server.SendFrame(OP_WB_BLANK, text);
        Sync();
        EXPECT_FALSE(Board().Exists()) << text;
        EXPECT_EQ(Slot().state, WB_SLOT_FREE) << text;
    }
    ReceiveBlank(300, 200);
    EXPECT_EQ(Slot().state, WB_SLOT_CHAT);
    EXPECT_EQ(Board().Picture().size(), QSize(300, 200));
    EXPECT_EQ(CountColor(Board().Picture(), kWhite), 300 * 200);
    EXPECT_EQ(Board().Canvas()->width(), 302);
    EXPECT_EQ(Board().Window()->windowTitle(), "WhiteBoard - shared in the chat");
    // The window is inside the screen and the canvas has the keyboard focus.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(Board().Window()->frameGeometry().topLeft()));
    // A second blank while this one is up: two whiteboards were announced at once, so
    // nobody keeps one and the others are told to close theirs.
    Board().DrawShape(0, 0, 299, 199, 1, TOOL_FILLED_RECT, 2, false);
    m_server.SendFrame(OP_WB_BLANK, "50\n50\n");
    Sync();
    EXPECT_FALSE(Board().Exists());
    EXPECT_EQ(Slot().state, WB_SLOT_FREE);
    EXPECT_EQ(m_prompter.Entries("info: "), QStringList{kConflict});
    EXPECT_EQ(SentTexts(OP_WB_CLOSE), std::vector<std::string>{""});
}

TEST_F(WhiteboardTest, ReceivedShapesUseTheSendersColourAndWidth) {
    StartWbChat();
    ReceiveBlank(100, 80);
    PickColor(2);
    const struct {
        std::uint8_t op;
        const char* text;
        QPoint inside;
        QRgb want;
    } cases[] = {
        {OP_WB_FILLED_RECT, "10\n10\n60\n40\n1\n2\n", {35, 25}, kRed},
        {OP_WB_LINE, "0\n70\n99\n70\n3\n4\n", {50, 71}, 0xFF00FF00u},
        {OP_WB_RECT, "70\n5\n95\n30\n6\n2\n", {70, 15}, 0xFFFF00FFu},
        {OP_WB_FILLED_ELLIPSE, "70\n40\n98\n68\n5\n2\n", {84, 54}, 0xFFFFFF00u},
        {OP_WB_ELLIPSE, "0\n45\n30\n65\n4\n2\n", {0, 55}, 0xFF00FFFFu},
        // Colours 0 and 9 draw in black; missing fields read 0.
        {OP_WB_FILLED_RECT, "40\n45\n50\n55\n0\n2\n", {45, 50}, kBlack},
        {OP_WB_FILLED_RECT, "52\n45\n62\n55\n9\n2\n", {57, 50}, kBlack},
        {OP_WB_LINE, "5\n5\n5\n", {5, 3}, kBlack}, // (5, 5) to (5, 0), colour 0, width 0
    };
    for (const auto& c : cases)
        m_server.SendFrame(c.op, c.text);
    Sync();
    for (const auto& c : cases)
        EXPECT_EQ(Board().Picture().pixel(c.inside) | 0xFF000000u, c.want) << c.text;
    EXPECT_EQ(Board().Picture().pixel(2, 2), kWhite);
    // The local colour, width and tool are as they were, and nothing was sent back.
    EXPECT_EQ(Board().m_color, 2);
    EXPECT_EQ(Board().m_penWidth, 2);
    EXPECT_EQ(Board().m_tool, TOOL_LINE);
    EXPECT_TRUE(Sent().empty());
    // Far-away coordinates and absurd widths neither hang nor crash.
    m_server.SendFrame(OP_WB_LINE, "-2147483648\n40\n2147483647\n40\n8\n0\n");
    m_server.SendFrame(OP_WB_FILLED_ELLIPSE, "-2147483648\n-2147483648\n2147483647\n2147483647\n7\n"
                                             "-9\n");
    m_server.SendFrame(OP_WB_RECT, "1\n1\n2\n2\n7\n99999999\n");
    Sync();
    EXPECT_EQ(Board().Picture().pixel(20, 40), kBlack); // the last shape's width was bounded
}

TEST_F(WhiteboardTest, ReceivedTextsAndTheEmptyText) {
    StartWbChat();
    ReceiveBlank(200, 60);
    m_server.SendFrame(OP_WB_TEXT, "4\n4\nHello\n1\n");
    Sync();
    EXPECT_GT(CountColor(Board().Picture(), kRed), 5);
    // An empty text arrives as its colour in the text's place and no fourth field: it draws
    // nothing (the sender drew nothing either).
    const QImage before = Board().Picture();
    m_server.SendFrame(OP_WB_TEXT, "100\n30\n\n2\n");
    m_server.SendFrame(OP_WB_TEXT, "100\n30\n2\n");
    Sync();
    EXPECT_EQ(Board().Picture(), before);
    // A long text that fits one frame is drawn whole.
    m_server.SendFrame(OP_WB_TEXT, "0\n40\n" + std::string(200, 'W') + "\n2\n");
    Sync();
    EXPECT_GT(CountColor(Board().Picture().copy(150, 40, 50, 20), 0xFF0000FFu), 5);
}

TEST_F(WhiteboardTest, EventsWithoutAWindowAreIgnored) {
    StartWbChat();
    for (std::uint8_t op : {OP_WB_LINE, OP_WB_RECT, OP_WB_FILLED_RECT, OP_WB_ELLIPSE,
                            OP_WB_FILLED_ELLIPSE, OP_WB_TEXT, OP_WB_CLOSE})
        m_server.SendFrame(op, "1\n2\n3\n4\n5\n6\n");
    Sync();
    EXPECT_FALSE(Board().Exists());
    EXPECT_EQ(Slot().state, WB_SLOT_FREE);
    EXPECT_TRUE(m_prompter.shown.isEmpty());
    // OP_WB_CLOSE closes an open one without asking.
    ReceiveBlank(40, 40);
    m_server.SendFrame(OP_WB_CLOSE, "");
    Sync();
    EXPECT_FALSE(Board().Exists());
    EXPECT_EQ(Slot().state, WB_SLOT_FREE);
    EXPECT_TRUE(m_prompter.shown.isEmpty());
}

TEST_F(WhiteboardTest, ReceivedImages) {
    StartWbChat();
    const QImage picture = Stripes(33, 21);
    const QByteArray good = EncodeBitmap(picture, 32);
    const struct {
        const char* name;
        std::string body;
        bool opens;
    } cases[] = {
        {"a bitmap", good.toStdString(), true},
        {"not a bitmap", std::string(500, 'x'), false},
        {"size off by one",
         [&] {
             std::string b = good.toStdString();
             b[2] = static_cast<char>(b[2] + 1);
             return b;
         }(),
         false},
        {"size 0", std::string(), false},
    };
    for (const auto& c : cases) {
        m_prompter.shown.clear();
        m_server.SendFrame(OP_WB_IMAGE, std::to_string(c.body.size()) + "\n");
        m_server.SendBytes(c.body);
        SyncBytes();
        EXPECT_EQ(Board().Exists(), c.opens) << c.name;
        EXPECT_EQ(Slot().state, WB_SLOT_CHAT) << c.name; // even without a window
        if (c.opens) {
            EXPECT_TRUE(m_prompter.shown.isEmpty()) << c.name;
            EXPECT_EQ(Board().Picture().size(), picture.size());
            EXPECT_EQ(Board().Picture().pixel(7, 3), picture.pixel(7, 3));
            m_server.SendFrame(OP_WB_CLOSE, "");
            SyncBytes();
            ASSERT_FALSE(Board().Exists());
        } else {
            EXPECT_EQ(m_prompter.Warnings(), QStringList{"Can't read bitmap file."}) << c.name;
        }
        EXPECT_EQ(Main()->StatusText(), "Ready");
        Slot().state = WB_SLOT_FREE;
    }
    EXPECT_TRUE(Session().m_tempFiles.Contains("whiteboard_received.bmp"));
}

TEST_F(WhiteboardTest, ReceivedImageCutShortByAClose) {
    StartWbChat();
    const QByteArray good = EncodeBitmap(Stripes(40, 40), 32);
    m_server.SendFrame(OP_WB_IMAGE, std::to_string(good.size()) + "\n");
    m_server.SendBytes(good.left(good.size() / 2).toStdString());
    m_server.CloseClient();
    // Only the picture is lost: nothing of it is opened (not even to find it
    // unreadable), and the close takes its own steps.
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
    EXPECT_FALSE(Board().Exists());
    EXPECT_FALSE(m_prompter.Warnings().contains("Can't read bitmap file."));
}

// --- Opening a chat whiteboard locally ---

TEST_F(WhiteboardTest, BlankWhiteboardSentAndButtonDoesNothingWhileOpen) {
    StartWbChat();
    // A blank whiteboard needs nothing from the screen: no area is asked for, no window hides.
    m_app->LeaderDialog().Open(Main());
    auto* other = new QDialog(Main()); // any other window the main window owns
    other->show();
    ReceiveBlank(20, 20);
    m_server.SendFrame(OP_WB_CLOSE, "");
    Sync();
    Session().Whiteboard().OpenStoredWhiteboard("none", 1); // a message whiteboard stays out of this
    m_prompter.shown.clear();
    m_prompter.selections.push_back(1);
    Button(Chat(), 1029)->click();
    ASSERT_TRUE(Board().Exists());
    EXPECT_TRUE(m_prompter.Entries("area: ").isEmpty());
    EXPECT_EQ(m_prompter.shown, QStringList{"select: WhiteBoard Selection"});
    EXPECT_TRUE(Main()->isVisible());
    EXPECT_TRUE(m_app->LeaderDialog().Window()->isVisible());
    EXPECT_TRUE(other->isVisible());
    EXPECT_TRUE(Board().Window()->isVisible());
    EXPECT_EQ(Slot().state, WB_SLOT_CHAT);
    // 640 by 480, or less where the screen has no room for it.
    const QSize room = Main()->screen()->availableGeometry().size() - QSize(160, 120);
    const QSize size = QSize(640, 480).boundedTo(room);
    EXPECT_EQ(Board().Picture().size(), size);
    EXPECT_EQ(CountColor(Board().Picture(), kWhite), size.width() * size.height());
    EXPECT_TRUE(Main()->screen()->availableGeometry().contains(Board().Window()->frameGeometry()));
    Sync();
    ASSERT_EQ(SentTexts(OP_WB_BLANK),
              std::vector<std::string>{std::to_string(size.width()) + "\n" +
                                       std::to_string(size.height()) + "\n"});
    EXPECT_EQ(Main()->StatusText(), "Ready");
    // Clicking again neither asks nor sends.
    m_prompter.shown.clear();
    Button(Chat(), 1029)->click();
    EXPECT_TRUE(m_prompter.shown.isEmpty());
    // Escape in the window is its cancel action: it closes and tells the others.
    Key(Board().Window(), Qt::Key_Escape, QString());
    EXPECT_FALSE(Board().Exists());
    Sync();
    EXPECT_EQ(SentTexts(OP_WB_CLOSE), std::vector<std::string>{""});
}

TEST_F(WhiteboardTest, CancelledSelectionOrAreaLeavesNoWindow) {
    StartWbChat();
    // Cancel in the selection, then Escape in the area selection (no drag), then Cancel in
    // the file chooser.
    m_prompter.selections = {std::nullopt, 0, 2};
    for (int i = 0; i < 3; ++i) {
        Button(Chat(), 1029)->click();
        EXPECT_FALSE(Board().Exists()) << i;
        EXPECT_EQ(Slot().state, WB_SLOT_FREE) << i;
        EXPECT_TRUE(Main()->isVisible()) << i;
    }
    EXPECT_EQ(m_prompter.Entries("open: "), QStringList{"All Files (*)"});
    Sync();
    EXPECT_TRUE(Sent().empty());
}

TEST_F(WhiteboardTest, DrawingInTheChatSendsOneFramePerShapeAndMovement) {
    StartWbChat();
    ReceiveBlank(200, 100);
    QWidget* canvas = Board().Canvas();
    PickTool(TOOL_FILLED_RECT);
    PickColor(1);
    Drag(canvas, {{10, 10}, {30, 25}, {60, 40}});
    EXPECT_EQ(Board().Picture().pixel(35, 25), kRed);
    EXPECT_EQ(Board().Picture().pixel(70, 50), kWhite);
    // The rubber band is gone from the screen once the shape is drawn.
    EXPECT_EQ(Shown(Board().Canvas()), Board().Picture());
    PickTool(TOOL_FREEHAND);
    PickColor(2);
    Drag(canvas, {{100, 50}, {110, 55}, {120, 52}, {125, 60}});
    PickTool(TOOL_LINE);
    Drag(canvas, {{0, 90}, {50, 95}, {199, 90}});
    Sync();
    EXPECT_EQ(SentTexts(OP_WB_FILLED_RECT), std::vector<std::string>{"10\n10\n60\n40\n1\n2\n"});
    const std::vector<std::string> lines = {
        "100\n50\n110\n55\n2\n2\n", "110\n55\n120\n52\n2\n2\n", "120\n52\n125\n60\n2\n2\n",
        "125\n60\n125\n60\n2\n2\n", // the release commits the last, empty segment
        "0\n90\n199\n90\n2\n2\n"};
    EXPECT_EQ(SentTexts(OP_WB_LINE), lines);
    // Tools outside 1 to 7 draw and send nothing, whoever asks; so does a palette click
    // below the last row.
    const QImage before = Board().Picture();
    for (std::int32_t tool : {0, 8, -3, 1000})
        Board().DrawShape(0, 0, 100, 100, 1, tool, 2, true);
    PickRow(Board().ToolPalette(), 9);
    Drag(canvas, {{0, 0}, {100, 100}});
    EXPECT_EQ(Board().Picture(), before);
    // Enter in the window itself does nothing; the window stays open.
    Key(Board().Window(), Qt::Key_Return, "\r");
    EXPECT_TRUE(Board().Exists());
    Sync();
    EXPECT_EQ(Sent().size(), 6u);
    // The close box sends OP_WB_CLOSE, two bytes on the wire.
    m_startBytes = m_server.Received().size();
    Board().Window()->close();
    EXPECT_FALSE(Board().Exists());
    EXPECT_EQ(Slot().state, WB_SLOT_FREE);
    Sync();
    EXPECT_EQ(BytesWithoutPings(), std::string("\x6e\0", 2));
}

TEST_F(WhiteboardTest, TextToolTakesTheTypedCharacters) {
    StartWbChat();
    ReceiveBlank(300, 60);
    QWidget* canvas = Board().Canvas();
    PickTool(TOOL_TEXT);
    PickColor(1);
    Mouse(canvas, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
    // A German layout: Shift+7 gives "/", Y and Z swapped; Caps Lock leaves digits alone.
    Key(canvas, Qt::Key_H, "H", Qt::ShiftModifier);
    Key(canvas, Qt::Key_I, "i");
    Key(canvas, Qt::Key_Exclam, "!", Qt::ShiftModifier);
    Key(canvas, Qt::Key_Slash, "/", Qt::ShiftModifier);
    Key(canvas, Qt::Key_Z, "y");
    Key(canvas, Qt::Key_1, "1");
    Key(canvas, Qt::Key_Adiaeresis, QString(QChar(0xE4))); // outside 32 to 126: ignored
    Key(canvas, Qt::Key_Shift, "");
    Key(canvas, Qt::Key_Backspace, "\b");
    EXPECT_EQ(Board().Canvas()->Text(), "Hi!/y");
    EXPECT_EQ(Board().Picture(), MakeWhitePicture(300, 60)); // only the preview so far
    Key(canvas, Qt::Key_Return, "\r");
    Sync();
    EXPECT_EQ(SentTexts(OP_WB_TEXT), std::vector<std::string>{"5\n5\nHi!/y\n1\n"});
    EXPECT_GT(CountColor(Board().Picture(), kRed), 5);
    EXPECT_FALSE(Board().Canvas()->Active());
    // Typing, then a click elsewhere, drops the text; Enter at once puts and sends nothing
    // (an empty text cannot travel whole); the caret goes.
    const QImage withText = Board().Picture();
    Mouse(canvas, QEvent::MouseButtonPress, {100, 30}, Qt::LeftButton);
    Key(canvas, Qt::Key_A, "a");
    Mouse(canvas, QEvent::MouseButtonPress, {200, 30}, Qt::LeftButton);
    Key(canvas, Qt::Key_Return, "\r");
    Sync();
    EXPECT_EQ(SentTexts(OP_WB_TEXT), (std::vector<std::string>{"5\n5\nHi!/y\n1\n"}));
    EXPECT_FALSE(Board().Canvas()->Active());
    EXPECT_EQ(Board().Picture(), withText);
    ASSERT_TRUE(waitFor([&] { return Shown(Board().Canvas()) == withText; }));
    // A text stops growing where its frame would not fit 79 characters.
    Mouse(canvas, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    for (int i = 0; i < 100; ++i)
        Key(canvas, Qt::Key_W, "w");
    EXPECT_EQ(Board().Canvas()->Text(), std::string(70, 'w'));
    Key(canvas, Qt::Key_Enter, "\r");
    Sync();
    const auto texts = SentTexts(OP_WB_TEXT);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].size(), 79u);
}

// --- Two people starting a whiteboard at once ---

// The Chat page's "Whiteboard", with another participant's picture arriving while the area is
// chosen.
class WhileChoosing : public WhiteboardTest {
protected:
    // `arrives` sends the other participant's frames once the area is asked for.
    void ClickWhiteboardWhile(const std::function<void()>& arrives) {
        m_prompter.onShow = [&](const QString& e) {
            if (e.startsWith("area: "))
                arrives();
        };
        Button(Chat(), 1029)->click();
        m_prompter.onShow = nullptr;
    }
    void ClickWhiteboardWhileImageArrives(const QByteArray& other) {
        ClickWhiteboardWhile([&] {
            m_server.SendFrame(OP_WB_IMAGE, std::to_string(other.size()) + "\n");
            m_server.SendBytes(other.toStdString());
            SyncBytes();
        });
    }
};

TEST_F(WhileChoosing, ImageArrivingGivesTheConflict) {
    StartWbChat();
    const QByteArray other = EncodeBitmap(Stripes(20, 20), 32);
    m_prompter.selections.push_back(0); // a capture: the area is chosen on the screen
    m_prompter.areas.push_back(CPrompter::AreaDrag{{0, 0}, {50, 40}});
    ClickWhiteboardWhileImageArrives(other);
    EXPECT_EQ(m_prompter.Entries("info: "), QStringList{kConflict});
    EXPECT_FALSE(Board().Exists());
    EXPECT_EQ(Slot().state, WB_SLOT_FREE);
    // The picture is not sent, and the one who sent theirs is told to close it: nobody is
    // left drawing on a whiteboard the others do not have.
    SyncBytes();
    EXPECT_EQ(BytesWithoutPings(), std::string("\x6e\0", 2));
    // The flag is used up: the next whiteboard goes out as usual.
    Slot().state = WB_SLOT_FREE;
    m_prompter.shown.clear();
    m_prompter.selections.push_back(1);
    Button(Chat(), 1029)->click();
    EXPECT_TRUE(Board().Exists());
    EXPECT_TRUE(m_prompter.Entries("info: ").isEmpty());
}

TEST_F(WhileChoosing, ImageArrivingIsOpenedWhenTheLocalOneIsGivenUp) {
    StartWbChat();
    const QImage picture = Stripes(20, 20);
    const QByteArray other = EncodeBitmap(picture, 32);
    m_prompter.selections.push_back(0); // and no area: the selection ends without a drag
    ClickWhiteboardWhileImageArrives(other);
    ASSERT_TRUE(Board().Exists());
    EXPECT_EQ(Board().Picture(), picture);
    EXPECT_EQ(Slot().state, WB_SLOT_CHAT);
    EXPECT_TRUE(m_prompter.Entries("info: ").isEmpty());
    SyncBytes();
    EXPECT_EQ(BytesWithoutPings(), "");
}

// Another participant's blank or close while the area is chosen: the local whiteboard is given
// up and its picture never sent. A blank is a second whiteboard announced at once: keeping the
// local one would leave the other side on its own 80 by 80 picture.
struct ArrivingFrame {
    const char* name;
    std::uint8_t op;
    const char* text;
    QStringList info;                // what the user is told
    std::vector<std::string> closes; // the closes sent to the others
};

class FrameWhileChoosing : public WhileChoosing,
                           public ::testing::WithParamInterface<ArrivingFrame> {};

TEST_P(FrameWhileChoosing, GivesTheLocalWhiteboardUp) {
    const ArrivingFrame& c = GetParam();
    StartWbChat();
    m_prompter.selections.push_back(0);
    m_prompter.areas.push_back(CPrompter::AreaDrag{{0, 0}, {50, 40}});
    ClickWhiteboardWhile([&] {
        m_server.SendFrame(c.op, c.text);
        Sync();
    });
    EXPECT_FALSE(Board().Exists());
    EXPECT_EQ(Slot().state, WB_SLOT_FREE);
    EXPECT_TRUE(Main()->isVisible());
    EXPECT_EQ(m_prompter.Entries("info: "), c.info);
    Sync();
    EXPECT_TRUE(SentTexts(OP_WB_IMAGE).empty());
    EXPECT_EQ(SentTexts(OP_WB_CLOSE), c.closes);
}

INSTANTIATE_TEST_SUITE_P(
    Arriving, FrameWhileChoosing,
    ::testing::Values(ArrivingFrame{"Blank", OP_WB_BLANK, "80\n80\n", {kConflict}, {""}},
                      ArrivingFrame{"Close", OP_WB_CLOSE, "", {}, {}}),
    [](const ::testing::TestParamInfo<ArrivingFrame>& p) { return p.param.name; });

TEST_F(WhiteboardTest, StoredWhiteboardOpenedTwiceRaisesNoConflict) {
    StartWbChat();
    WriteBitmapToPath(*StorePath("pic"), Stripes(30, 30), 32);
    Session().Whiteboard().OpenStoredWhiteboard("pic", 1);
    Session().Whiteboard().OpenStoredWhiteboard("pic", 1);
    EXPECT_TRUE(Board(1).Exists());
    EXPECT_FALSE(Board(2).Exists());
    m_prompter.selections.push_back(1);
    m_prompter.areas.push_back(CPrompter::AreaDrag{{0, 0}, {30, 30}});
    Button(Chat(), 1029)->click();
    EXPECT_TRUE(Board().Exists());
    EXPECT_TRUE(m_prompter.Entries("info: ").isEmpty());
    Sync();
    EXPECT_EQ(SentTexts(OP_WB_BLANK).size(), 1u);
}

// --- Bitmap files ---

TEST_F(WhiteboardTest, ExistingFileIsSentAsTheCodecWritesIt) {
    if (!HaveImageMagick())
        GTEST_SKIP() << "ImageMagick is not installed";
    StartWbChat();
    const QString png = QDir::current().filePath("src.png");
    ASSERT_TRUE(Stripes(45, 31).save(png));
    const QString bmp = QDir::current().filePath("magick.bmp");
    ASSERT_TRUE(Convert({png, "-type", "TrueColor", "BMP3:" + bmp}));
    m_prompter.selections.push_back(2);
    m_prompter.openFiles.push_back(bmp);
    Button(Chat(), 1029)->click();
    ASSERT_TRUE(Board().Exists());
    EXPECT_EQ(Slot().state, WB_SLOT_CHAT);
    SyncBytes();
    std::int32_t size = 0;
    const std::string body = BodyAfter(BytesWithoutPings(), OP_WB_IMAGE, &size);
    const QByteArray want =
        EncodeBitmap(*ReadBitmapFile(bmp.toStdString()), QGuiApplication::primaryScreen()->depth());
    EXPECT_EQ(size, want.size());
    EXPECT_TRUE(body == want.toStdString());
    EXPECT_EQ(Main()->StatusText(), "Ready");
    EXPECT_TRUE(Session().m_tempFiles.Contains("whiteboard.bmp"));

    // A file whose size field is off by one: the warning, no window, nothing sent.
    Session().Whiteboard().CloseWhiteboard(0);
    SyncBytes();
    m_startBytes = m_server.Received().size();
    m_byteSyncs = 0;
    std::string badBytes = ReadFileBytes(bmp.toStdString());
    badBytes[2] = static_cast<char>(badBytes[2] - 1);
    WriteFileBytes("bad.bmp", badBytes);
    m_prompter.selections.push_back(2);
    m_prompter.openFiles.push_back(QDir::current().filePath("bad.bmp"));
    Button(Chat(), 1029)->click();
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"Can't read bitmap file."});
    EXPECT_FALSE(Board().Exists());
    EXPECT_EQ(Slot().state, WB_SLOT_FREE);
    SyncBytes();
    EXPECT_EQ(BytesWithoutPings(), "");
}

TEST_F(WhiteboardTest, SaveToLocalDiskAsBitmapAndPng) {
    if (!HaveImageMagick())
        GTEST_SKIP() << "ImageMagick is not installed";
    StartWbChat();
    ReceiveBlank(64, 48);
    m_server.SendFrame(OP_WB_FILLED_ELLIPSE, "5\n5\n40\n30\n3\n2\n");
    m_server.SendFrame(OP_WB_LINE, "0\n47\n63\n0\n6\n3\n");
    Sync();
    for (const char* name : {"saved.bmp", "saved.png"}) {
        const QString path = QDir::current().filePath(name);
        m_prompter.saveFiles.push_back(path);
        Board().SaveAction()->trigger();
        const QImage back = ReadWithImageMagick(path);
        ASSERT_FALSE(back.isNull()) << name;
        EXPECT_TRUE(SamePixels(back, Board().Picture())) << name;
    }
    // The dialog offers the last chosen path again.
    EXPECT_EQ(m_prompter.Entries("save: ").value(1), QDir::current().filePath("saved.bmp"));
    EXPECT_EQ(ReadFileBytes("saved.bmp").substr(0, 2), "BM");
    EXPECT_EQ(ReadFileBytes("saved.png").substr(1, 3), "PNG");
    EXPECT_TRUE(m_prompter.Entries("plain: ").isEmpty());
    // Cancel shows nothing; a place that cannot be made gives the message, the window stays.
    m_prompter.shown.clear();
    m_prompter.saveFiles.push_back(std::nullopt);
    Board().SaveAction()->trigger();
    m_prompter.saveFiles.push_back(QDir::current().filePath("no/such/dir/x.bmp"));
    Board().SaveAction()->trigger();
    EXPECT_EQ(m_prompter.Entries("plain: "), QStringList{"Couldn't open the file for writing."});
    EXPECT_TRUE(Board().Exists());
}

// --- Message whiteboards ---

// Ten whiteboards open one below and beside the other, never all at one spot, and each
// stays whole on the screen; so do ten whose pictures are nearly as large as the screen,
// and ten larger than it (which fill the screen and scroll).
TEST_F(WhiteboardTest, TenWhiteboardWindowsCascadeOnTheScreen) {
    StartWbChat();
    const QRect avail = Main()->screen()->availableGeometry();
    const QSize sizes[] = {QSize(200, 150), avail.size() - QSize(200, 200),
                           avail.size() + QSize(100, 100)};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        ReceiveBlank(size.width(), size.height());
        for (int i = 1; i <= 9; ++i) {
            const std::string name = "pic" + std::to_string(i);
            WriteBitmapToPath(*StorePath(name), MakeWhitePicture(size.width(), size.height()),
                              32);
            Session().Whiteboard().OpenStoredWhiteboard(name, 1);
        }
        std::vector<QPoint> places;
        for (int slot = 0; slot <= 9; ++slot) {
            ASSERT_TRUE(Board(slot).Exists()) << slot;
            QWidget* w = Board(slot).Window();
            ASSERT_TRUE(waitFor([&] { return w->isVisible(); })) << slot;
            EXPECT_TRUE(avail.contains(w->frameGeometry())) << slot;
            places.push_back(w->pos());
        }
        if (size.width() < avail.width()) {
            // Room to step: every window has a place of its own, each a visible step further
            // down and right, or, once the cascade has run out of room, beside the start.
            for (std::size_t i = 1; i < places.size(); ++i) {
                for (std::size_t j = 0; j < i; ++j)
                    EXPECT_NE(places[i], places[j]) << i << " " << j;
                const QPoint step = places[i] - places[i - 1];
                if (step.y() < 0)
                    continue; // a new run
                EXPECT_GE(step.x(), 24) << i;
                EXPECT_GE(step.y(), 24) << i;
            }
        }
        m_server.SendFrame(OP_WB_CLOSE, "");
        Sync();
        for (int slot = 1; slot <= 9; ++slot)
            Session().Whiteboard().CloseWhiteboard(slot);
    }
}

// The chat's whiteboard, one drawn for the message being written and one that came with a
// message say whose they are, and each opens a visible step from the one before.
TEST_F(WhiteboardTest, EachWhiteboardSaysWhoseItIsAndTheyCascadeVisibly) {
    StartWbChat();
    ReceiveBlank(300, 200);
    for (const char* name : {"plan", "map"})
        WriteBitmapToPath(*StorePath(name), MakeWhitePicture(300, 200), 32);
    Session().Whiteboard().OpenStoredWhiteboard("plan", WB_SLOT_DRAFT);
    Session().Whiteboard().OpenStoredWhiteboard("map", WB_SLOT_VIEW);
    const QString titles[] = {"WhiteBoard - shared in the chat",
                              "WhiteBoard - plan, for the message you are writing",
                              "WhiteBoard - map, from a message"};
    for (int slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        ASSERT_TRUE(Board(slot).Exists());
        EXPECT_EQ(Board(slot).Window()->windowTitle(), titles[slot]);
        if (slot > 0) {
            const QPoint step = Board(slot).Window()->pos() - Board(slot - 1).Window()->pos();
            EXPECT_GE(step.x(), 24) << "a cascade the eye can follow";
            EXPECT_GE(step.y(), 24);
        }
    }
}

TEST_F(WhiteboardTest, StoredWhiteboardsInSlotsOneToNine) {
    StartWbChat();
    for (int i = 1; i <= 9; ++i)
        WriteBitmapToPath(*StorePath("pic" + std::to_string(i)), Stripes(10 + i, 10), 32);
    Session().Whiteboard().OpenStoredWhiteboard("pic1", 2);
    EXPECT_EQ(Slot(1).state, WB_SLOT_DRAFT);
    EXPECT_TRUE(Board(1).AttachAction()->isEnabled());
    for (int i = 2; i <= 9; ++i)
        Session().Whiteboard().OpenStoredWhiteboard("pic" + std::to_string(i), 1);
    EXPECT_EQ(Slot(9).state, WB_SLOT_VIEW);
    EXPECT_FALSE(Board(9).AttachAction()->isEnabled());
    Session().Whiteboard().OpenStoredWhiteboard("pic3", 1); // already open: nothing new
    Session().Whiteboard().OpenStoredWhiteboard("other", 1);
    EXPECT_EQ(m_prompter.Entries("info: "),
              QStringList{"Can't open an additional whiteboard, the limit on open whiteboards "
                          "has been exceeded."});
    // A missing store file gives the warning and frees its slot.
    Session().Whiteboard().CloseWhiteboard(5);
    EXPECT_EQ(Slot(5).state, WB_SLOT_FREE);
    Session().Whiteboard().OpenStoredWhiteboard("missing", 1);
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"Can't read bitmap file."});
    EXPECT_EQ(Slot(5).state, WB_SLOT_FREE);
    EXPECT_EQ(Slot(5).text, "Not Created Yet");
    // Drawing in message whiteboards sends nothing.
    PickTool(TOOL_FILLED_RECT, 1);
    Drag(Board(1).Canvas(), {{0, 0}, {5, 5}});
    Drag(Board(2).Canvas(), {{0, 0}, {5, 5}});
    // A draft asks before closing; a viewed one closes at once.
    m_prompter.yesNo = {false, true};
    EXPECT_FALSE(Session().Whiteboard().CloseWhiteboard(1));
    EXPECT_TRUE(Board(1).Exists());
    EXPECT_TRUE(Session().Whiteboard().CloseWhiteboard(1));
    EXPECT_FALSE(Board(1).Exists());
    EXPECT_TRUE(Session().Whiteboard().CloseWhiteboard(2));
    EXPECT_EQ(m_prompter.Entries("yesno: ").size(), 2);
    Sync();
    EXPECT_TRUE(Sent().empty());
    // The chat's end leaves message whiteboards alone.
    Session().EndSession();
    EXPECT_TRUE(Board(9).Exists());
}

TEST_F(WhiteboardTest, AttachingADraftWhiteboard) {
    StartWbChat();
    Slot(1) = WhiteboardSlot{WB_SLOT_DRAFT, "Not Created Yet"};
    m_prompter.selections.push_back(1);
    m_prompter.areas.push_back(CPrompter::AreaDrag{{0, 0}, {40, 30}});
    ASSERT_TRUE(Session().Whiteboard().OpenWhiteboardWindow(std::nullopt, 1));
    Session().Whiteboard().EnableAttachCommand(1);
    PickTool(TOOL_FILLED_RECT, 1);
    PickColor(1, 1);
    Drag(Board(1).Canvas(), {{0, 0}, {40, 30}});
    // Cancelling the name keeps the window; a name that could leave the store is refused.
    m_prompter.texts = {std::nullopt, QString("../evil"), QString("my board")};
    Board(1).AttachAction()->trigger();
    EXPECT_TRUE(Board(1).Exists());
    Board(1).AttachAction()->trigger();
    EXPECT_TRUE(Board(1).Exists());
    Board(1).AttachAction()->trigger();
    EXPECT_FALSE(Board(1).Exists());
    EXPECT_EQ(Slot(1).state, WB_SLOT_FREE);
    EXPECT_TRUE(Session().m_tempFiles.Contains("my board"));
    const auto stored = ReadBitmapFile(*StorePath("my board"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pixel(20, 15), kRed);
    // Reopened from the list as a draft, it is saved again under its name without asking.
    Session().Whiteboard().OpenStoredWhiteboard("my board", 2);
    ASSERT_TRUE(Board(1).Exists());
    Board(1).DrawShape(0, 0, 40, 30, 2, TOOL_FILLED_RECT, 2, true);
    m_prompter.shown.clear();
    Board(1).AttachAction()->trigger();
    EXPECT_TRUE(m_prompter.shown.isEmpty());
    EXPECT_EQ(ReadBitmapFile(*StorePath("my board"))->pixel(20, 15), 0xFF0000FFu);
    Sync();
    EXPECT_TRUE(Sent().empty());
}

TEST_F(WhiteboardTest, ChatEndClosesTheChatWhiteboard) {
    StartWbChat();
    ReceiveBlank(30, 30);
    Session().EndSession();
    EXPECT_FALSE(Board().Exists());
    EXPECT_EQ(Slot().state, WB_SLOT_FREE);
    EXPECT_EQ(Slot().text, "Not Created Yet");
}

// --- Escape, closing and the chat's end ---

TEST_F(WhiteboardTest, EscapeGivesUpTheDragOrTextAndClosingADrawingAsks) {
    StartWbChat();
    ReceiveBlank(200, 100);
    QWidget* canvas = Board().Canvas();
    const QImage white = MakeWhitePicture(200, 100);
    // Escape during a drag, sent to the canvas or to the window: the drag is given up, the
    // window stays; the rest of the drag draws nothing.
    PickTool(TOOL_FILLED_RECT);
    for (QWidget* target : {canvas, static_cast<QWidget*>(Board().Window())}) {
        Mouse(canvas, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
        Mouse(canvas, QEvent::MouseMove, {50, 50}, Qt::LeftButton);
        Key(target, Qt::Key_Escape, QString());
        ASSERT_TRUE(Board().Exists());
        EXPECT_FALSE(Board().Canvas()->Active());
        Mouse(canvas, QEvent::MouseMove, {60, 60}, Qt::LeftButton);
        Mouse(canvas, QEvent::MouseButtonRelease, {60, 60}, Qt::NoButton);
        EXPECT_EQ(Board().Picture(), white);
        ASSERT_TRUE(waitFor([&] { return Shown(Board().Canvas()) == white; }));
    }
    // Escape during a text entry drops the typed text.
    PickTool(TOOL_TEXT);
    Mouse(canvas, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton);
    Key(canvas, Qt::Key_A, "a");
    Key(canvas, Qt::Key_Escape, QString());
    EXPECT_TRUE(Board().Exists());
    EXPECT_EQ(Board().Canvas()->Text(), "");
    Key(canvas, Qt::Key_Return, "\r");
    EXPECT_EQ(Board().Picture(), white);
    Sync();
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(m_prompter.shown.isEmpty());

    // With a drawing, Escape (nothing under way) asks before closing for everyone.
    PickTool(TOOL_LINE);
    Drag(canvas, {{0, 0}, {100, 50}});
    // Once it has closed, the drawing is offered for saving (declined here).
    m_prompter.yesNo = {false, true, false};
    Key(Board().Window(), Qt::Key_Escape, QString());
    EXPECT_TRUE(Board().Exists());
    EXPECT_EQ(Slot().state, WB_SLOT_CHAT);
    Sync();
    EXPECT_TRUE(SentTexts(OP_WB_CLOSE).empty());
    Board().Window()->close();
    EXPECT_FALSE(Board().Exists());
    QStringList asked(2, "This will close the whiteboard for everyone you are chatting with. "
                         "Do you want to continue?");
    asked << "The whiteboard is closing. Would you like to save the whiteboard?";
    EXPECT_EQ(m_prompter.Entries("yesno: "), asked);
    EXPECT_TRUE(m_prompter.Entries("save: ").isEmpty());
    Sync();
    EXPECT_EQ(SentTexts(OP_WB_CLOSE), std::vector<std::string>{""});
    // A whiteboard without a drawing closes at once.
    m_prompter.shown.clear();
    ReceiveBlank(50, 50);
    Key(Board().Window(), Qt::Key_Escape, QString());
    EXPECT_FALSE(Board().Exists());
    EXPECT_TRUE(m_prompter.shown.isEmpty());
}

TEST_F(WhiteboardTest, ChatEndOffersToSaveADrawing) {
    StartWbChat();
    const QString kQuestion =
        QStringLiteral("The connection is closing. Would you like to save the whiteboard?");
    const struct {
        const char* name;
        std::function<void()> end;
    } ends[] = {
        {"Disconnect", [&] {
             Button(Chat(), 1040)->click();
             m_server.SendFrame(OP_DISCONNECT, "");
         }},
        {"the partner leaving", [&] { m_server.SendFrame(OP_DISCONNECT, ""); }},
        {"the server lost", [&] { m_server.CloseClient(); }},
    };
    int n = 0;
    for (const auto& c : ends) {
        if (Session().m_state != STATE_IN_CHAT)
            Session().EnterChat("kim");
        m_prompter.shown.clear();
        // A blank whiteboard is not offered.
        ReceiveBlank(60, 40);
        m_server.SendFrame(OP_DISCONNECT, "");
        ASSERT_TRUE(waitFor([&] { return !Board().Exists(); })) << c.name;
        EXPECT_FALSE(m_prompter.Entries("yesno: ").contains(kQuestion)) << c.name;
        Session().EnterChat("kim");
        // One with a drawing is offered, and saved on Yes.
        ReceiveBlank(60, 40);
        m_server.SendFrame(OP_WB_FILLED_RECT, "5\n5\n30\n20\n1\n2\n");
        Sync();
        const QString path = QDir::current().filePath(QStringLiteral("end%1.bmp").arg(++n));
        m_prompter.yesNo.push_back(true);
        m_prompter.saveFiles.push_back(path);
        c.end();
        ASSERT_TRUE(waitFor([&] { return !Board().Exists(); })) << c.name;
        EXPECT_EQ(m_prompter.Entries("yesno: "), QStringList{kQuestion}) << c.name;
        const auto saved = ReadBitmapFile(path.toStdString());
        ASSERT_TRUE(saved) << c.name;
        EXPECT_EQ(saved->pixel(10, 10), kRed) << c.name;
        EXPECT_EQ(Slot().state, WB_SLOT_FREE) << c.name;
    }
}

// The shared whiteboard closed by the others: its save question is asked and
// the handler returns, so a new whiteboard, a chat line and a keepalive
// behind the close are handled while it is up; Yes then saves the picture as
// it was when it closed, not the new one.
TEST_F(WhiteboardTest, TheClosingWhiteboardsQuestionHoldsNoFrameBehindIt) {
    StartWbChat();
    ReceiveBlank(60, 40);
    m_server.SendFrame(OP_WB_FILLED_RECT, "5\n5\n30\n20\n1\n2\n");
    Sync();
    const QString path = QDir::current().filePath(QStringLiteral("closed.bmp"));
    m_prompter.holdLater = true;
    m_prompter.saveFiles = {path};
    m_server.SendFrame(OP_WB_CLOSE, "");
    m_server.SendFrame(OP_WB_BLANK, "80\n30\n");
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nnew board\n");
    Sync(); // a keepalive answered behind them
    ASSERT_EQ(m_prompter.HeldCount(), 1u);
    EXPECT_EQ(m_prompter.HeldText(),
              "The whiteboard is closing. Would you like to save the whiteboard?");
    EXPECT_TRUE(Board().Exists()) << "the new whiteboard opened while the question is up";
    EXPECT_EQ(Board().Picture().size(), QSize(80, 30));
    EXPECT_TRUE(Chat()->Transcript()->toPlainText().contains("kim: new board"));
    ASSERT_TRUE(m_prompter.AnswerHeld(true));
    const auto saved = ReadBitmapFile(path.toStdString());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), QSize(60, 40));
    EXPECT_EQ(saved->pixel(10, 10), kRed);
    EXPECT_TRUE(Board().Exists()) << "the new whiteboard stays";
    std::filesystem::remove(path.toStdString());
}

// --- Failures ---

TEST_F(WhiteboardTest, PictureNotWrittenWholeIsNeitherSentNorAttached) {
    StartWbChat();
    const QString kWriteError = QStringLiteral("Couldn't write to the file for writing.");
    // A chat whiteboard from a file: sent once while the disk has room, then not at all.
    const QString file = QDir::current().filePath(QStringLiteral("big.bmp"));
    ASSERT_TRUE(WriteBitmapToPath(file.toStdString(), Stripes(200, 100), 32));
    m_prompter.selections.push_back(2);
    m_prompter.openFiles.push_back(file);
    Button(Chat(), 1029)->click();
    ASSERT_TRUE(Board().Exists());
    Session().Whiteboard().m_whiteboardSlots[0] = WhiteboardSlot{};
    Board().Destroy();
    SyncBytes();
    m_startBytes = m_server.Received().size();
    m_byteSyncs = 0;
    {
        FullDisk full(20000);
        m_prompter.selections.push_back(2);
        m_prompter.openFiles.push_back(file);
        Button(Chat(), 1029)->click();
    }
    EXPECT_EQ(m_prompter.Entries("plain: "), QStringList{kWriteError});
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"Error Saving Bitmap"});
    // The window and its picture stay; nothing went out, not the earlier picture either.
    ASSERT_TRUE(Board().Exists());
    EXPECT_EQ(Board().Picture(), Stripes(200, 100));
    SyncBytes();
    EXPECT_EQ(BytesWithoutPings(), "");
    EXPECT_EQ(Main()->StatusText(), "Ready");

    // "Attach to Message": the window, its drawing and the draft stay; the name is not listed
    // and no store file is left; with room on the disk the next try asks again and attaches.
    m_prompter.shown.clear();
    Slot(1) = WhiteboardSlot{WB_SLOT_DRAFT, "Not Created Yet"};
    m_prompter.selections.push_back(1);
    m_prompter.areas.push_back(CPrompter::AreaDrag{{0, 0}, {200, 100}});
    ASSERT_TRUE(Session().Whiteboard().OpenWhiteboardWindow(std::nullopt, 1));
    Session().Whiteboard().EnableAttachCommand(1);
    Board(1).DrawShape(0, 0, 100, 50, 1, TOOL_FILLED_RECT, 2, true);
    const QImage drawn = Board(1).Picture();
    m_prompter.texts = {QString("full board"), QString("full board")};
    {
        FullDisk full(20000);
        Board(1).AttachAction()->trigger();
    }
    EXPECT_EQ(m_prompter.Entries("plain: "), QStringList{kWriteError});
    ASSERT_TRUE(Board(1).Exists());
    EXPECT_EQ(Board(1).Picture(), drawn);
    EXPECT_EQ(Slot(1).state, WB_SLOT_DRAFT);
    EXPECT_EQ(Slot(1).text, "Not Created Yet");
    EXPECT_FALSE(Session().m_tempFiles.Contains("full board"));
    EXPECT_FALSE(std::filesystem::exists(*StorePath("full board")));
    Board(1).AttachAction()->trigger();
    EXPECT_FALSE(Board(1).Exists());
    EXPECT_TRUE(Session().m_tempFiles.Contains("full board"));
    EXPECT_EQ(ReadBitmapFile(*StorePath("full board"))->pixel(20, 20), kRed);
    EXPECT_EQ(m_prompter.Entries("text: ").size(), 2);

    // "Save To Local Disk" over an earlier file leaves that file whole.
    const std::string earlier = ReadFileBytes(file.toStdString());
    m_prompter.saveFiles.push_back(file);
    {
        FullDisk full(20000);
        Board().SaveAction()->trigger();
    }
    EXPECT_EQ(ReadFileBytes(file.toStdString()), earlier);
    EXPECT_TRUE(Board().Exists());
}

TEST_F(WhiteboardTest, OversizedPictureIsDrainedUnstored) {
    StartWbChat();
    // Announced one byte larger than any picture the reader takes; its bytes look like frames
    // that would open a whiteboard if they were read as frames.
    const std::uint64_t size = kBmpMaxPictureFileSize + 1;
    ASSERT_LT(size, 0x7FFFFFFFull);
    const std::string frame = EncodeFrame(OP_WB_BLANK, "10\n10\n");
    std::string body;
    body.reserve(size);
    while (body.size() + frame.size() <= size)
        body += frame;
    body.append(size - body.size(), 'x');
    m_server.SendFrame(OP_WB_IMAGE, std::to_string(size) + "\n");
    m_server.SendBytes(std::move(body));
    m_server.SendFrame(OP_WB_BLANK, "40\n30\n");
    ASSERT_TRUE(waitFor([&] { return Board().Exists(); }, 60000));
    EXPECT_EQ(Board().Picture().size(), QSize(40, 30));
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"Can't read bitmap file."});
    EXPECT_FALSE(std::filesystem::exists(*StorePath("whiteboard_received.bmp")));
}

TEST_F(WhiteboardTest, UnreadableScreenIsNotCaptured) {
    // The minimal display gives no pixels of its screen, as a Wayland session does not (its
    // own ctest entry runs this case there).
    if (QGuiApplication::platformName() != QStringLiteral("minimal"))
        GTEST_SKIP() << "needs a display whose screen cannot be read";
    StartWbChat();
    m_prompter.selections.push_back(0);
    m_prompter.areas.push_back(CPrompter::AreaDrag{{0, 0}, {50, 40}});
    Button(Chat(), 1029)->click();
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"The screen could not be captured."});
    EXPECT_TRUE(m_prompter.Entries("area: ").isEmpty());
    EXPECT_FALSE(Board().Exists());
    EXPECT_EQ(Slot().state, WB_SLOT_FREE);
    EXPECT_TRUE(Main()->isVisible());
    Sync();
    EXPECT_TRUE(Sent().empty());
    // A blank whiteboard needs nothing from the screen: it is still made.
    m_prompter.selections.push_back(1);
    Button(Chat(), 1029)->click();
    ASSERT_TRUE(Board().Exists());
    EXPECT_FALSE(Board().Picture().isNull());
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"The screen could not be captured."});
}

// Whiteboard windows opened one after another do not sit on top of each other.
TEST_F(WhiteboardTest, EachWhiteboardWindowOpensOffsetFromTheOthers) {
    StartWbChat();
    Session().Whiteboard().OpenBlankWhiteboard(120, 90, 1);
    Session().Whiteboard().OpenBlankWhiteboard(120, 90, 2);
    ASSERT_TRUE(Board(1).Exists() && Board(2).Exists());
    const QPoint step = Board(2).Window()->pos() - Board(1).Window()->pos();
    EXPECT_GT(step.x(), 0);
    EXPECT_GT(step.y(), 0);
}

// A picture whose body stalls on its way out is not told as sent: the
// transcript says it could not be sent, the connection ends instead of the
// program, and nothing says "Finished Uploading Whiteboard".
TEST_F(WhiteboardTest, APictureThatStallsOnItsWayOutIsToldAsNotSent) {
    StartWbChat();
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nshow me\n");
    ASSERT_TRUE(waitFor([&] { return Chat()->Transcript()->toPlainText().contains("show me"); }));
    const QString bmp = QDir::current().filePath("big.bmp");
    const QByteArray bytes = EncodeBitmap(Stripes(1920, 1080), 32);
    WriteFileBytes(bmp.toStdString(), bytes.toStdString());
    StallUploads(300);
    QString atQuestion;

    m_prompter.defaultYesNo = false;
    m_prompter.onShow = [&](const QString& entry) {
        if (entry.contains("save the chat"))
            atQuestion = Chat()->Transcript()->toPlainText();
    };
    m_prompter.selections.push_back(2);
    m_prompter.openFiles.push_back(bmp);
    Button(Chat(), 1029)->click();
    EXPECT_EQ(Main()->StatusText(), "Uploading Whiteboard...");
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
    g_bodyStallMs = kBodyStallMs;
    m_server.SetReading(true);
    m_prompter.onShow = nullptr;
    EXPECT_TRUE(atQuestion.contains("The whiteboard picture could not be sent: the connection "
                                    "failed before its last byte."))
        << atQuestion.toStdString();
    EXPECT_NE(Main()->StatusText(), "Finished Uploading Whiteboard");
    EXPECT_FALSE(Session().QuitRequested());
}
