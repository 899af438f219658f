// Whiteboard frames read and written, and shapes drawn into a picture, without windows.
#include "PictureHelpers.h"
#include "whiteboard/WbDraw.h"
#include "net/Opcodes.h"

#include <QFont>
#include <QGuiApplication>
#include <gtest/gtest.h>
#include <limits>

namespace {
// Checks the free functions that turn whiteboard frame text into values and back, and those that
// paint into an in-memory picture. Parsing and painting are tested apart: the frame tests compare
// fields, the drawing tests paint a fresh white image and then probe single pixels or count a
// colour. Nothing is shared between the tests, so they can run in any order. Just the text test
// creates a Qt application, because fonts need one.
constexpr QRgb kWhite = 0xFFFFFFFFu;
} // namespace

TEST(WbFrames, ShapeFieldsAndMissingOnes) {
    // Empty fields are skipped rather than read as 0, so later values move forward: in the fourth
    // row 7 lands in y1, 8 in x2, 9 in y2, 4 in the colour, and the width is left at 0. Numbers
    // beyond 32 bits stop at the nearest limit, and the last field counts even without its
    // newline.
    const struct {
        const char* text;
        WbShape want;
    } cases[] = {
        {"10\n10\n60\n40\n1\n2\n", {10, 10, 60, 40, 1, 2}},
        {"1\n2\n3\n", {1, 2, 3, 0, 0, 0}}, // missing fields read 0
        {"", {0, 0, 0, 0, 0, 0}},
        {"-5\n\n\n7\n8\n9\n4\n", {-5, 7, 8, 9, 4, 0}}, // empty fields cannot travel
        {"99999999999\n-99999999999\n0\n0\n9\n3", {2147483647, -2147483647 - 1, 0, 0, 9, 3}},
    };
    for (const auto& c : cases) {
        const WbShape s = ParseWbShape(c.text);
        EXPECT_EQ(std::tie(s.x1, s.y1, s.x2, s.y2, s.color, s.width),
                  std::tie(c.want.x1, c.want.y1, c.want.x2, c.want.y2, c.want.color, c.want.width))
            << c.text;
    }
    EXPECT_EQ(FormatWbShape({10, 10, 60, 40, 1, 2}), "10\n10\n60\n40\n1\n2\n");
}

TEST(WbFrames, OpcodesOfTools) {
    // Tools 1 and 7 share one opcode, so a receiver cannot tell them apart.
    const struct {
        std::int32_t tool;
        std::optional<std::uint8_t> op;
    } cases[] = {{1, OP_WB_LINE},        {7, OP_WB_LINE},    {2, OP_WB_RECT},
                 {3, OP_WB_FILLED_RECT}, {4, OP_WB_ELLIPSE}, {5, OP_WB_FILLED_ELLIPSE},
                 {6, std::nullopt},      {0, std::nullopt},  {8, std::nullopt},
                 {-1, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(WbShapeOpcode(c.tool), c.op) << c.tool;
    // Goes from opcode to tool and back, since the other direction is ambiguous for the line
    // opcode. The loop relies on the shape opcodes being consecutive.
    for (std::uint8_t op = OP_WB_LINE; op <= OP_WB_FILLED_ELLIPSE; ++op)
        EXPECT_EQ(WbShapeOpcode(WbToolOfOpcode(op)), std::optional<std::uint8_t>(op));
    // 0 is outside the tool range and has no opcode itself, so it serves as "no shape".
    EXPECT_EQ(WbToolOfOpcode(OP_WB_TEXT), 0);
}

TEST(WbFrames, TextFieldsAndTheEmptyText) {
    WbText t = ParseWbText("5\n6\nHi there\n3\n");
    EXPECT_EQ(std::tie(t.x, t.y, t.text, t.color),
              std::make_tuple(5, 6, std::string("Hi there"), 3));
    // An empty text cannot travel: the colour lands in its place and no colour is left, so
    // the frame reads as the empty text (which draws nothing), not as the text "3".
    t = ParseWbText(FormatWbText(5, 6, "", 3));
    EXPECT_EQ(t.text, "");
    // The same frame once the empty field has been lost on the way: three fields instead of four.
    t = ParseWbText("5\n6\n3\n");
    EXPECT_EQ(t.text, "");
    EXPECT_EQ(FormatWbText(5, 6, "", 3), "5\n6\n\n3\n");
}

// The limit covers the whole frame text, not the typed part alone. With both coordinates at
// -1000000 they take 18 characters, so 60 letters plus the 3 for the colour make 81, over 79.
TEST(WbFrames, TextBoundedByOneFrame) {
    // "1\n2\n" + text + "\n7\n" is 79 characters with a text of 72.
    EXPECT_TRUE(WbTextFits(1, 2, std::string(72, 'a'), 7));
    EXPECT_FALSE(WbTextFits(1, 2, std::string(73, 'a'), 7));
    // Longer coordinates leave less room.
    EXPECT_FALSE(WbTextFits(-1000000, -1000000, std::string(60, 'a'), 7));
}

TEST(WbFrames, BlankSizesOutsideTheBoundsAreRefused) {
    // Both sides must lie within 1 to 8192. The bound matters because the size comes from the
    // other side: 100000 by 100000 at four bytes a pixel would need 40 GB.
    const struct {
        const char* text;
        std::optional<QSize> want;
    } cases[] = {
        {"300\n200\n", QSize(300, 200)},
        {"300\n200", QSize(300, 200)},
        {"1\n1\n", QSize(1, 1)},
        {"8192\n8192\n", QSize(8192, 8192)},
        {"0\n200\n", std::nullopt},
        {"300\n0\n", std::nullopt},
        {"-1\n200\n", std::nullopt},
        {"100000\n100000\n", std::nullopt},
        {"8193\n10\n", std::nullopt},
        {"300\n", std::nullopt},
        {"", std::nullopt},
        {"x\ny\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseWbBlank(c.text), c.want) << c.text;
    EXPECT_EQ(FormatWbBlank(300, 200), "300\n200\n");
}

TEST(WbDrawing, ColoursByIndexAndOutOfRangeIsBlack) {
    const struct {
        std::int32_t index;
        QRgb rgb;
    } cases[] = {{1, qRgb(255, 0, 0)},   {2, qRgb(0, 0, 255)},     {3, qRgb(0, 255, 0)},
                 {4, qRgb(0, 255, 255)}, {5, qRgb(255, 255, 0)},   {6, qRgb(255, 0, 255)},
                 {7, qRgb(0, 0, 0)},     {8, qRgb(255, 255, 255)}, {0, qRgb(0, 0, 0)},
                 {9, qRgb(0, 0, 0)},     {-3, qRgb(0, 0, 0)}};
    for (const auto& c : cases)
        EXPECT_EQ(WbColorValue(c.index).rgb(), c.rgb) << c.index;
    for (int index = 1; index <= 8; ++index)
        EXPECT_EQ(WbColorOfRow(WbColorRow(index)), index);
    // One past the last row gives 0, which is no palette index.
    EXPECT_EQ(WbColorOfRow(8), 0);
}

TEST(WbDrawing, FilledRectangleInsideAndOutside) {
    QImage img = MakeWhitePicture(100, 60);
    ASSERT_TRUE(DrawWbShape(img, 60, 40, 10, 10, 1, TOOL_FILLED_RECT, 2)); // reversed corners
    EXPECT_EQ(img.pixel(11, 11), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(58, 38), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(35, 25), qRgb(255, 0, 0));
    // Probed well away from the edge, because a pen two pixels wide may spill slightly past the
    // corner.
    EXPECT_EQ(img.pixel(5, 5), kWhite);
    EXPECT_EQ(img.pixel(70, 50), kWhite);
    // The outline tool leaves the inside white.
    QImage outline = MakeWhitePicture(100, 60);
    DrawWbShape(outline, 10, 10, 60, 40, 2, TOOL_RECT, 2);
    EXPECT_EQ(outline.pixel(35, 25), kWhite);
    EXPECT_EQ(outline.pixel(10, 25), qRgb(0, 0, 255));
}

TEST(WbDrawing, ToolsOutsideTheRangeDrawNothing) {
    for (std::int32_t tool : {0, 8, -1, 1000, static_cast<int>(TOOL_TEXT)}) {
        QImage img = MakeWhitePicture(40, 40);
        // The result tells whether the tool is in range, not whether pixels changed: the text tool
        // returns true yet paints nothing here.
        const bool drawn = DrawWbShape(img, 0, 0, 39, 39, 7, tool, 2);
        EXPECT_EQ(drawn, tool == TOOL_TEXT) << tool;
        EXPECT_EQ(CountColor(img, kWhite), 40 * 40) << tool;
    }
}

// Far-away coordinates and absurd widths are drawn clipped and bounded, and finish.
TEST(WbDrawing, HugeCoordinatesAndWidthsAreBounded) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // The span from kMin to kMax is 4294967295, which overflows 32-bit arithmetic, so these rows
    // catch differences computed in int.
    const struct {
        std::int32_t x1, y1, x2, y2, width;
    } cases[] = {
        {kMin, 30, kMax, 30, 2},      {kMin, kMin, kMax, kMax, 2}, {30, kMin, 30, kMax, 0},
        {kMin, kMin, kMax, kMax, -7}, {0, 0, 50, 50, 1000000},     {kMax, kMax, kMax, kMax, 2},
        {kMin, 10, kMin + 5, 10, 2},
    };
    for (std::int32_t tool = TOOL_LINE; tool <= TOOL_FREEHAND; ++tool)
        for (const auto& c : cases) {
            QImage img = MakeWhitePicture(60, 60);
            EXPECT_TRUE(DrawWbShape(img, c.x1, c.y1, c.x2, c.y2, 7, tool, c.width));
        }
    // A line across the whole plane through the picture is drawn where it crosses it.
    QImage img = MakeWhitePicture(60, 60);
    DrawWbShape(img, kMin, 30, kMax, 30, 1, TOOL_LINE, 2);
    EXPECT_EQ(img.pixel(0, 30), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(59, 30), qRgb(255, 0, 0));
    // A huge width is bounded, but still covers the little picture.
    img = MakeWhitePicture(60, 60);
    // The stroke is tiny, so its thickness must do the covering: corner (0, 0) lies about 42
    // pixels from its start, and the bounded width must still reach that far.
    DrawWbShape(img, 30, 30, 31, 31, 3, TOOL_LINE, 100000);
    EXPECT_EQ(CountColor(img, qRgb(0, 255, 0)), 60 * 60);
    // A zero or negative width still draws one pixel wide.
    for (std::int32_t w : {0, -5}) {
        img = MakeWhitePicture(60, 60);
        DrawWbShape(img, 0, 10, 59, 10, 7, TOOL_LINE, w);
        EXPECT_EQ(img.pixel(30, 10), qRgb(0, 0, 0)) << w;
        EXPECT_EQ(img.pixel(30, 12), kWhite) << w;
    }
}

TEST(WbDrawing, TextIsWrittenInItsColour) {
    int argc = 1;
    char name[] = "wb_draw_test";
    char* argv[] = {name, nullptr};
    // Must precede the application object, which picks its platform when constructed; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImage img = MakeWhitePicture(120, 40);
    DrawWbText(img, 2, 2, QStringLiteral("Hi!"), 2);
    // Counts pixels instead of probing fixed ones, as glyph shapes depend on the installed font.
    EXPECT_GT(CountColor(img, qRgb(0, 0, 255)), 10);
    // Nothing lands left of or above the corner.
    for (int y = 0; y < 40; ++y)
        EXPECT_EQ(img.pixel(0, y), kWhite);
}
