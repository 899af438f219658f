// Whiteboard frames and drawing into a picture (no widgets).
#include "whiteboard/WbDraw.h"

#include "net/Opcodes.h"
#include "net/WireProtocol.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <cmath>
#include <algorithm>
#include <array>
#include <cstdio>

namespace {
struct ColorEntry {
    QRgb rgb;
    int row;
};
// Index 1 to 8: the colour and the palette row that shows it.
constexpr std::array<ColorEntry, kWbColorCount> kColors = {{
    {qRgb(255, 0, 0), 3},
    {qRgb(0, 0, 255), 2},
    {qRgb(0, 255, 0), 5},
    {qRgb(0, 255, 255), 6},
    {qRgb(255, 255, 0), 4},
    {qRgb(255, 0, 255), 7},
    {qRgb(0, 0, 0), 0},
    {qRgb(255, 255, 255), 1},
}};

// Beyond this distance from the picture an ellipse's bounds are pulled in: the part of such
// an ellipse that crosses the picture is then drawn close to, not exactly like, the original.
// It keeps the painter from flattening curves billions of pixels long.
constexpr double kEllipseReach = 65536.0;

// Clips the segment to the rectangle (Liang-Barsky); false when nothing of it is inside.
bool ClipSegment(double& x1, double& y1, double& x2, double& y2, double left, double top,
                 double right, double bottom) {
    double t0 = 0.0, t1 = 1.0;
    const double dx = x2 - x1, dy = y2 - y1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x1 - left, right - x1, y1 - top, bottom - y1};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const double nx1 = x1 + t0 * dx, ny1 = y1 + t0 * dy;
    x2 = x1 + t1 * dx;
    y2 = y1 + t1 * dy;
    x1 = nx1;
    y1 = ny1;
    return true;
}

double Clamp(double v, double low, double high) {
    return std::min(std::max(v, low), high);
}

std::int32_t NextInt(FieldReader& fields) {
    return fields.ReadInt(0);
}
} // namespace

QColor WbColorValue(std::int32_t index) {
    if (index < 1 || index > kWbColorCount)
        return QColor(0, 0, 0);
    return QColor(kColors[static_cast<std::size_t>(index - 1)].rgb);
}

int WbColorRow(std::int32_t index) {
    if (index < 1 || index > kWbColorCount)
        return 0;
    return kColors[static_cast<std::size_t>(index - 1)].row;
}

std::int32_t WbColorOfRow(int row) {
    for (std::size_t i = 0; i < kColors.size(); ++i)
        if (kColors[i].row == row)
            return static_cast<std::int32_t>(i + 1);
    return 0;
}

WbShape ParseWbShape(std::string_view text) {
    FieldReader fields(text);
    WbShape s;
    s.x1 = NextInt(fields);
    s.y1 = NextInt(fields);
    s.x2 = NextInt(fields);
    s.y2 = NextInt(fields);
    s.color = NextInt(fields);
    s.width = NextInt(fields);
    return s;
}

std::string FormatWbShape(const WbShape& s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d\n%d\n%d\n%d\n%d\n%d\n", s.x1, s.y1, s.x2, s.y2, s.color,
                  s.width);
    return buf;
}

std::optional<std::uint8_t> WbShapeOpcode(std::int32_t tool) {
    switch (tool) {
    case TOOL_LINE:
    case TOOL_FREEHAND:
        return OP_WB_LINE;
    case TOOL_RECT:
        return OP_WB_RECT;
    case TOOL_FILLED_RECT:
        return OP_WB_FILLED_RECT;
    case TOOL_ELLIPSE:
        return OP_WB_ELLIPSE;
    case TOOL_FILLED_ELLIPSE:
        return OP_WB_FILLED_ELLIPSE;
    default:
        return std::nullopt;
    }
}

std::int32_t WbToolOfOpcode(std::uint8_t opcode) {
    if (opcode >= OP_WB_LINE && opcode <= OP_WB_FILLED_ELLIPSE)
        return opcode - OP_WB_LINE + 1;
    return 0;
}

WbText ParseWbText(std::string_view text) {
    FieldReader fields(text);
    WbText t;
    t.x = NextInt(fields);
    t.y = NextInt(fields);
    fields.ReadField(t.text);
    // An empty text's field cannot travel, so its colour stands where the text belongs and
    // no fourth field follows: such a frame is the empty text, which draws nothing.
    const std::optional<std::string_view> color = fields.ReadField();
    if (!color) {
        t.text.clear();
        return t;
    }
    t.color = LenientInt(*color);
    return t;
}

std::string FormatWbText(std::int32_t x, std::int32_t y, std::string_view text,
                         std::int32_t color) {
    return std::to_string(x) + '\n' + std::to_string(y) + '\n' + std::string(text) + '\n' +
           std::to_string(color) + '\n';
}

bool WbTextFits(std::int32_t x, std::int32_t y, std::string_view text, std::int32_t color) {
    return FormatWbText(x, y, text, color).size() <= kWbMaxTextFrame;
}

std::optional<QSize> ParseWbBlank(std::string_view text) {
    FieldReader fields(text);
    const auto w = fields.ReadField();
    const auto h = fields.ReadField();
    if (!w || !h)
        return std::nullopt;
    const std::int32_t width = LenientInt(*w), height = LenientInt(*h);
    if (width < 1 || width > kWbMaxSide || height < 1 || height > kWbMaxSide)
        return std::nullopt;
    return QSize(width, height);
}

std::string FormatWbBlank(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + '\n' + std::to_string(height) + '\n';
}

bool DrawWbShape(QImage& picture, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                 std::int32_t y2, std::int32_t color, std::int32_t tool, std::int32_t width) {
    if (tool < TOOL_LINE || tool > TOOL_FREEHAND)
        return false;
    if (tool == TOOL_TEXT || picture.isNull())
        return true;
    const int penWidth = std::clamp(width, 1, kWbMaxPenWidth);
    const QColor c = WbColorValue(color);
    QPainter p(&picture);
    QPen pen(c, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // Everything beyond the margin is off the picture even with the widest pen.
    const double margin = penWidth + 2.0;
    const double left = -margin, top = -margin;
    const double right = picture.width() + margin, bottom = picture.height() + margin;
    double ax = x1, ay = y1, bx = x2, by = y2;
    switch (tool) {
    case TOOL_LINE:
    case TOOL_FREEHAND:
        if (ClipSegment(ax, ay, bx, by, left, top, right, bottom))
            p.drawLine(QLineF(ax, ay, bx, by));
        break;
    case TOOL_RECT:
    case TOOL_FILLED_RECT: {
        // The right and bottom edges of the bounds are not painted.
        double l = std::min(ax, bx), t = std::min(ay, by);
        double r = std::max(ax, bx) - 1.0, b = std::max(ay, by) - 1.0;
        if (r < l || b < t)
            break;
        l = Clamp(l, left, right);
        r = Clamp(r, left, right);
        t = Clamp(t, top, bottom);
        b = Clamp(b, top, bottom);
        if (tool == TOOL_FILLED_RECT)
            p.setBrush(c);
        p.drawRect(QRectF(QPointF(l, t), QPointF(r, b)));
        break;
    }
    case TOOL_ELLIPSE:
    case TOOL_FILLED_ELLIPSE: {
        double l = std::min(ax, bx), t = std::min(ay, by);
        double r = std::max(ax, bx) - 1.0, b = std::max(ay, by) - 1.0;
        if (r < l || b < t)
            break;
        l = Clamp(l, -kEllipseReach, picture.width() + kEllipseReach);
        r = Clamp(r, -kEllipseReach, picture.width() + kEllipseReach);
        t = Clamp(t, -kEllipseReach, picture.height() + kEllipseReach);
        b = Clamp(b, -kEllipseReach, picture.height() + kEllipseReach);
        if (tool == TOOL_FILLED_ELLIPSE)
            p.setBrush(c);
        p.drawEllipse(QRectF(QPointF(l, t), QPointF(r, b)));
        break;
    }
    default:
        break;
    }
    return true;
}

namespace {
// The whiteboard's font, loaded from the program's own copy and never from the desktop's.
const QRawFont& WbFont() {
    static const QRawFont font = [] {
        QFile file(QStringLiteral(":/whiteboard/DejaVuSans.ttf"));
        const QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        QRawFont raw(data, kWbTextPixelSize, QFont::PreferNoHinting);
        if (raw.isValid())
            return raw;
        // A display whose font database cannot load fonts from memory: the same copy, added
        // as an application font.
        const QStringList families =
            QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFontFromData(data));
        if (families.isEmpty())
            return raw;
        QFont same(families.first());
        same.setPixelSize(kWbTextPixelSize);
        same.setHintingPreference(QFont::PreferNoHinting);
        same.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::NoAntialias));
        return QRawFont::fromFont(same);
    }();
    return font;
}

// The outlines of the text with its top-left corner at (x, y). Each glyph starts on a whole
// pixel, so the pixels do not depend on where the text is.
QPainterPath WbTextPath(std::int32_t x, std::int32_t y, const QString& text) {
    QPainterPath path;
    const QRawFont& font = WbFont();
    if (!font.isValid() || text.isEmpty())
        return path;
    const QList<quint32> glyphs = font.glyphIndexesForString(text);
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    const double baseline = static_cast<double>(y) + std::round(font.ascent());
    double pen = 0.0;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        const QPointF origin(static_cast<double>(x) + std::round(pen), baseline);
        path.addPath(font.pathForGlyph(glyphs[i]).translated(origin));
        pen += advances.value(i).x();
    }
    return path;
}
} // namespace

int WbTextWidth(const QString& text) {
    const QRawFont& font = WbFont();
    if (!font.isValid() || text.isEmpty())
        return 0;
    double width = 0.0;
    for (const QPointF& a : font.advancesForGlyphIndexes(font.glyphIndexesForString(text)))
        width += a.x();
    return static_cast<int>(std::round(width));
}

int WbTextHeight() {
    const QRawFont& font = WbFont();
    return font.isValid() ? static_cast<int>(std::round(font.ascent()) + std::round(font.descent()))
                          : kWbTextPixelSize;
}

void DrawWbText(QImage& picture, std::int32_t x, std::int32_t y, const QString& text,
                std::int32_t color) {
    DrawWbTextIn(picture, x, y, text, WbColorValue(color));
}

void DrawWbTextIn(QImage& picture, std::int32_t x, std::int32_t y, const QString& text,
                  const QColor& color) {
    if (picture.isNull() || text.isEmpty())
        return;
    // Plain pixels of the one colour, filled from the outlines by Qt's own rasteriser: the
    // same on every machine.
    const QPainterPath path = WbTextPath(x, y, text);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
}

QImage MakeWhitePicture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    return picture;
}

bool WbPictureIsWhite(const QImage& picture) {
    const QImage rgb = picture.format() == QImage::Format_RGB32
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if ((row[x] | 0xFF000000u) != 0xFFFFFFFFu)
                return false;
    }
    return true;
}
