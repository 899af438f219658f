#pragma once
// Whiteboard frames and drawing, without widgets: the fields of every whiteboard frame read
// and written, the colour table, and the drawing of one shape or text into a picture. The
// window, the benchmarks and the tests share it.
#include <QColor>
#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The tools, numbered as they travel (the tool palette's rows are these minus one).
enum WbTool : std::int32_t {
    TOOL_LINE = 1,
    TOOL_RECT = 2,
    TOOL_FILLED_RECT = 3,
    TOOL_ELLIPSE = 4,
    TOOL_FILLED_ELLIPSE = 5,
    TOOL_TEXT = 6,
    TOOL_FREEHAND = 7,
};
inline constexpr int kWbToolCount = 7;
inline constexpr int kWbColorCount = 8;
inline constexpr std::int32_t kWbBlack = 7;
inline constexpr std::int32_t kWbDefaultPenWidth = 2;

// A new blank picture from the network has 1 to this many pixels per side; anything else is
// refused (the bitmap reader bounds pictures at 2^26 pixels the same way).
inline constexpr std::int32_t kWbMaxSide = 8192;
// Received pen widths are drawn within 1 to this many pixels.
inline constexpr std::int32_t kWbMaxPenWidth = 1000;
// An OP_WB_TEXT text (coordinates, text, colour and four newlines) fits this many characters.
inline constexpr std::size_t kWbMaxTextFrame = 79;

// The colour of an index 1 to 8; any other index is black.
QColor WbColorValue(std::int32_t index);
// The colour palette's row of an index, and the index of a row (0 for a row outside 0 to 7).
int WbColorRow(std::int32_t index);
std::int32_t WbColorOfRow(int row);

// The six numbers of a shape frame (OP_WB_LINE to OP_WB_FILLED_ELLIPSE); absent fields read 0.
struct WbShape {
    std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0, color = 0, width = 0;
};
WbShape ParseWbShape(std::string_view text);
std::string FormatWbShape(const WbShape& shape);
// The opcode a tool's shape travels as: 1 and 7 OP_WB_LINE, 2 to 5 the four shape frames;
// nothing for the text tool and any other value.
std::optional<std::uint8_t> WbShapeOpcode(std::int32_t tool);
// The tool of a received shape opcode (104 to 108 give 1 to 5); 0 for any other.
std::int32_t WbToolOfOpcode(std::uint8_t opcode);

// OP_WB_TEXT's fields. An empty text cannot travel (the reader skips empty fields): a frame
// with no fourth field (the colour in the text's place) reads as the empty text.
struct WbText {
    std::int32_t x = 0, y = 0;
    std::string text; // wire bytes
    std::int32_t color = 0;
};
WbText ParseWbText(std::string_view text);
std::string FormatWbText(std::int32_t x, std::int32_t y, std::string_view text, std::int32_t color);
// True when a text item of these wire bytes at (x, y) still fits one OP_WB_TEXT frame.
bool WbTextFits(std::int32_t x, std::int32_t y, std::string_view text, std::int32_t color);

// OP_WB_BLANK's width and height; nothing when either is outside 1 to kWbMaxSide.
std::optional<QSize> ParseWbBlank(std::string_view text);
std::string FormatWbBlank(std::int32_t width, std::int32_t height);

// Draws one shape into the picture: the pen of `width` pixels (bounded to 1 to kWbMaxPenWidth)
// in the colour of the index, the filled tools also filled with it. Coordinates are used as
// they come and clipped to the picture, whatever their size. False for a tool outside 1 to 7
// (nothing drawn); the text tool draws nothing.
bool DrawWbShape(QImage& picture, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                 std::int32_t y2, std::int32_t color, std::int32_t tool, std::int32_t width);
// Whiteboard text is drawn in one font the program carries (DejaVu Sans, built in), at a
// fixed pixel size, unhinted and without antialiasing, so that every client draws the same
// pixels whatever its desktop font, dpi or scale settings.
inline constexpr int kWbTextPixelSize = 16;
// The text's width and the line's height in pixels.
int WbTextWidth(const QString& text);
int WbTextHeight();
// Writes the text into the picture with its top-left corner at (x, y), transparent, in the
// colour of the index.
void DrawWbText(QImage& picture, std::int32_t x, std::int32_t y, const QString& text,
                std::int32_t color);
// The same in any colour (the canvas's preview).
void DrawWbTextIn(QImage& picture, std::int32_t x, std::int32_t y, const QString& text,
                  const QColor& color);
// A white picture of that size (RGB32).
QImage MakeWhitePicture(int width, int height);
// True when every pixel of the picture is white.
bool WbPictureIsWhite(const QImage& picture);
