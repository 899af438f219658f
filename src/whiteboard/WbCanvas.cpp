// The whiteboard canvas: painting from the picture, rubber bands, text entry and the caret,
// and coalesced repaints.
#include "whiteboard/WbCanvas.h"

#include "whiteboard/WbDraw.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

CWbCanvas::CWbCanvas(const QImage& picture, QWidget* parent)
    : QFrame(parent), m_picture(picture) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(picture.width() + 2, picture.height() + 2);
    setCursor(Qt::CrossCursor);
    m_repaintTimer = new QTimer(this);
    m_repaintTimer->setSingleShot(true);
    connect(m_repaintTimer, &QTimer::timeout, this, [this] { update(); });
    m_sincePaint.start();
}

void CWbCanvas::SetPen(std::int32_t tool, std::int32_t color, std::int32_t width) {
    m_tool = tool;
    m_color = color;
    m_penWidth = width;
}

namespace {
// The shortest time between two repaints of a canvas: one display frame.
constexpr qint64 kRepaintIntervalMs = 16;
} // namespace

void CWbCanvas::ScheduleRepaint() {
    if (m_repaintTimer->isActive())
        return;
    const qint64 since = m_sincePaint.elapsed();
    if (since >= kRepaintIntervalMs)
        update();
    else
        m_repaintTimer->start(static_cast<int>(kRepaintIntervalMs - since));
}

void CWbCanvas::Invalidate() {
    m_overlay = false;
    m_screen = QImage();
    ScheduleRepaint();
}

QImage& CWbCanvas::Overlay() {
    if (!m_overlay) {
        m_screen = m_picture.copy();
        m_overlay = true;
    }
    return m_screen;
}

const QImage& CWbCanvas::Screen() const {
    return m_overlay ? m_screen : m_picture;
}

void CWbCanvas::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    m_sincePaint.restart();
    QPainter p(this);
    const QRect target = event->rect() & contentsRect();
    const QPoint origin = contentsRect().topLeft();
    p.drawImage(target, Screen(), target.translated(-origin));
}

QPoint CWbCanvas::ToCanvas(QPointF pos) const {
    return pos.toPoint() - contentsRect().topLeft();
}

// Drawn twice, the rubber band leaves the screen as it was.
void CWbCanvas::RubberBand(QPoint a, QPoint b) {
    if (m_picture.isNull())
        return;
    QPainter p(&Overlay());
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    p.setPen(QPen(Qt::black, std::clamp(m_penWidth, 1, kWbMaxPenWidth)));
    const QRect r = QRect(a, b).normalized();
    switch (m_tool) {
    case TOOL_LINE:
    case TOOL_FREEHAND:
        p.drawLine(a, b);
        break;
    case TOOL_RECT:
        p.drawRect(r);
        break;
    case TOOL_ELLIPSE:
        p.drawEllipse(r);
        break;
    case TOOL_FILLED_RECT:
        p.setBrush(Qt::black);
        p.drawRect(r);
        break;
    case TOOL_FILLED_ELLIPSE:
    case TOOL_TEXT:
        p.setBrush(Qt::black);
        p.drawEllipse(r);
        break;
    default:
        break;
    }
    p.end();
    ScheduleRepaint();
}

void CWbCanvas::Caret() {
    if (m_picture.isNull())
        return;
    QPainter p(&Overlay());
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    p.fillRect(QRect(m_current.x(), m_current.y(), 2, WbTextHeight()), Qt::black);
    p.end();
    ScheduleRepaint();
}

namespace {
QString Latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Where the text's pixels may lie: its advance, and a little more for a glyph that reaches
// beyond it.
QRect TextExtent(QPoint start, const std::string& text) {
    constexpr int kInkMargin = 2;
    return QRect(start, QSize(WbTextWidth(Latin1(text)), WbTextHeight()))
        .adjusted(-kInkMargin, 0, kInkMargin, 0);
}
} // namespace

void CWbCanvas::DrawPreview() {
    // Black on white, in the font the committed text will have, so the preview shows its
    // pixels.
    QImage& screen = Overlay();
    {
        QPainter p(&screen);
        p.fillRect(TextExtent(m_start, m_text), Qt::white);
    }
    DrawWbTextIn(screen, m_start.x(), m_start.y(), Latin1(m_text), Qt::black);
    m_current.setX(m_start.x() + WbTextWidth(Latin1(m_text)));
    ScheduleRepaint();
}

void CWbCanvas::Press(QPoint p) {
    m_start = m_current = p;
    if (m_tool == TOOL_TEXT) {
        // A new click starts a new text; an uncommitted one is dropped.
        Invalidate();
        m_active = true;
        m_text.clear();
        Caret();
        return;
    }
    RubberBand(p, p);
    m_active = true;
}

void CWbCanvas::Move(QPoint p, bool leftDown) {
    if (!leftDown || !m_active)
        return;
    switch (m_tool) {
    case TOOL_FREEHAND:
        // The segment is committed at once and the repaint that follows would wipe its rubber
        // band, so none is drawn (it would cost a copy of the picture per movement).
        m_current = p;
        emit shapeDrawn(m_start.x(), m_start.y(), p.x(), p.y());
        m_start = p;
        break;
    case TOOL_TEXT:
        break;
    default:
        RubberBand(m_start, m_current);
        m_current = p;
        RubberBand(m_start, p);
        break;
    }
}

void CWbCanvas::Release(QPoint p) {
    if (!m_active || m_tool == TOOL_TEXT)
        return;
    m_active = false;
    RubberBand(m_start, m_current);
    m_current = p;
    emit shapeDrawn(m_start.x(), m_start.y(), p.x(), p.y());
}

bool CWbCanvas::CancelEntry() {
    if (!m_active)
        return false;
    // What a drag already committed (freehand segments) stays; the rubber band, a text
    // preview and the caret go.
    m_active = false;
    m_text.clear();
    Invalidate();
    return true;
}

bool CWbCanvas::Key(int key, const QString& text) {
    if (key == Qt::Key_Escape)
        return CancelEntry();
    if (!m_active || m_tool != TOOL_TEXT)
        return false;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        m_active = false;
        if (m_text.empty()) {
            Invalidate(); // nothing to put: only the caret goes
            return true;
        }
        emit textEntered(m_start.x(), m_start.y(), m_text);
        return true;
    }
    if (key == Qt::Key_Backspace) {
        if (m_text.empty())
            return true;
        Caret(); // removes it
        {
            // The text's extent is repainted from the picture, then the rest written again.
            const QRect extent = TextExtent(m_start, m_text);
            QPainter p(&Overlay());
            p.drawImage(extent.topLeft(), m_picture, extent);
        }
        m_text.pop_back();
        DrawPreview();
        Caret();
        return true;
    }
    // The character the keyboard produced, whatever its layout and Caps Lock; only 32 to 126.
    if (text.size() != 1)
        return true;
    const char16_t c = text.at(0).unicode();
    if (c < 32 || c > 126)
        return true;
    std::string longer = m_text + static_cast<char>(c);
    if (!WbTextFits(m_start.x(), m_start.y(), longer, m_color)) {
        QApplication::beep(); // the text would no longer fit its frame
        return true;
    }
    Caret();
    m_text = std::move(longer);
    DrawPreview();
    Caret();
    return true;
}

void CWbCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    Press(ToCanvas(event->position()));
}

void CWbCanvas::mouseMoveEvent(QMouseEvent* event) {
    Move(ToCanvas(event->position()), event->buttons() & Qt::LeftButton);
}

void CWbCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    Release(ToCanvas(event->position()));
}

void CWbCanvas::keyPressEvent(QKeyEvent* event) {
    if (!Key(event->key(), event->text()))
        QFrame::keyPressEvent(event);
}

bool CWbCanvas::focusNextPrevChild(bool next) {
    // Tab is left to the window while no text is being typed.
    return m_active && m_tool == TOOL_TEXT ? false : QFrame::focusNextPrevChild(next);
}
