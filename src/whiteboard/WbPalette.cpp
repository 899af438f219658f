// The tool and colour palettes of a whiteboard window and their icons.
#include "whiteboard/WbPalette.h"

#include "whiteboard/WbDraw.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
// Paints a column of icon rows and turns a left-button release into a row number for the owner's
// callback. The palette knows nothing of tools or colours: the icon painter and the callback given
// at construction supply the meaning. Painting and hit testing both measure rows from inside the
// border, so they must keep the same origin and row height.
constexpr int kRowHeight = 20;
constexpr int kIconSize = 16;
} // namespace

CWbPalette::CWbPalette(QWidget* parent, int rows, std::function<void(int)> onRow,
                       std::function<void(QPainter&, int, QRect)> drawIcon)
    : QFrame(parent), m_rows(rows), m_onRow(std::move(onRow)), m_drawIcon(std::move(drawIcon)) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    // The extra 2 is the one-pixel border on both sides: eight rows make 22 by 162.
    setFixedSize(kRowHeight + 2, kRowHeight * rows + 2);
}

// Moves the frame without calling the callback, so the caller sets the matching tool or colour
// itself.
void CWbPalette::SelectRow(int row) {
    m_selectedRow = row;
    update();
}

void CWbPalette::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    p.translate(contentsRect().topLeft());
    p.fillRect(QRect(0, 0, kRowHeight, kRowHeight * m_rows), palette().window());
    for (int k = 0; k < m_rows; ++k)
        m_drawIcon(p, k, QRect(2, 2 + kRowHeight * k, kIconSize, kIconSize));
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(QPoint(1, kRowHeight * m_selectedRow + 1),
                     QPoint(kRowHeight - 1, kRowHeight * m_selectedRow + kRowHeight - 1)));
}

void CWbPalette::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int y = static_cast<int>(event->position().y()) - contentsRect().top();
    // Division rounds toward zero, so without the test a y of -5 would give row 0 instead of -1.
    const int row = y >= 0 ? y / kRowHeight : -1;
    m_selectedRow = row;
    m_onRow(row);
    update();
}

void DrawToolIcon(QPainter& p, int row, QRect b) {
    // One painter serves all rows; unrestored, a filled icon's black brush would also fill the
    // next outline.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    const QRect r = b.adjusted(2, 2, -2, -2);
    switch (row + 1) {
    case TOOL_LINE:
        p.drawLine(r.bottomLeft(), r.topRight());
        break;
    case TOOL_RECT:
        p.drawRect(r);
        break;
    case TOOL_FILLED_RECT:
        p.setBrush(Qt::black);
        p.drawRect(r);
        break;
    case TOOL_ELLIPSE:
        p.drawEllipse(r);
        break;
    case TOOL_FILLED_ELLIPSE:
        p.setBrush(Qt::black);
        p.drawEllipse(r);
        break;
    case TOOL_TEXT: {
        QFont f = p.font();
        f.setPixelSize(14);
        f.setBold(true);
        p.setFont(f);
        p.drawText(b, Qt::AlignCenter, QStringLiteral("A"));
        break;
    }
    case TOOL_FREEHAND: {
        QPainterPath path(QPointF(r.left(), r.bottom()));
        path.cubicTo(QPointF(r.left() + 4, r.top()), QPointF(r.right() - 4, r.bottom()),
                     QPointF(r.right(), r.top()));
        p.drawPath(path);
        break;
    }
    default:
        break;
    }
    p.restore();
}

void DrawColorIcon(QPainter& p, int row, QRect b) {
    p.save();
    p.setPen(QPen(Qt::black, 1));
    // Rows and colour indexes differ in order: row 0 is index 7, black.
    p.setBrush(WbColorValue(WbColorOfRow(row)));
    // The outline adds a pixel at the right and bottom, hence the smaller rectangle.
    p.drawRect(b.adjusted(0, 0, -1, -1));
    p.restore();
}
