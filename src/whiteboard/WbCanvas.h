#pragma once
// The whiteboard's drawing area: the picture shown unscaled, the tools' mouse and key handling,
// and the repaint timing that keeps a flood of received shapes cheap.
#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <string>

// The drawing area: exactly the picture's size inside a one-pixel border. It paints straight
// from the picture; while a rubber band, text preview or caret is up (drawn by inversion) it
// paints a copy of the picture that holds them. A change of the picture drops that copy, as a
// repaint from the picture does. Repaints are coalesced: at most one per display frame, so a
// flood of received shapes costs a few copies, not one per shape. What the user draws or
// writes comes out as signals; the window that owns the picture draws it there.
class CWbCanvas : public QFrame {
    Q_OBJECT
public:
    // Shows `picture` (the window's, which outlives the canvas).
    CWbCanvas(const QImage& picture, QWidget* parent);
    // The tool, colour and pen width the next drag or text is made with.
    void SetPen(std::int32_t tool, std::int32_t color, std::int32_t width);
    // Test seam: a drag or text entry is under way, and the text typed so far.
    bool Active() const { return m_active; }
    const std::string& Text() const { return m_text; }
    // The picture changed: it is shown again, without what was drawn over it.
    void Invalidate();
    // Mouse and keys in canvas coordinates (the widget's events are forwarded to these).
    void Press(QPoint p);
    void Move(QPoint p, bool leftDown);
    void Release(QPoint p);
    bool Key(int key, const QString& text);
    // Escape: the drag or text entry under way is given up. False when none was.
    bool CancelEntry();

signals:
    // A drag of the current tool ended (for freehand: each segment as it is drawn).
    void shapeDrawn(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    // Enter ended a text of one or more characters started at (x, y).
    void textEntered(std::int32_t x, std::int32_t y, const std::string& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // What the canvas shows now (picture, rubber band, preview, caret).
    const QImage& Screen() const;
    // The copy that rubber bands, previews and the caret are drawn on.
    QImage& Overlay();
    void ScheduleRepaint();
    void RubberBand(QPoint a, QPoint b);
    void Caret();
    void DrawPreview();
    QPoint ToCanvas(QPointF widgetPos) const;

    const QImage& m_picture;
    std::int32_t m_tool = 0;
    std::int32_t m_color = 0;
    std::int32_t m_penWidth = 1;
    QImage m_screen;
    bool m_overlay = false; // m_screen is what is shown
    QTimer* m_repaintTimer = nullptr;
    QElapsedTimer m_sincePaint;
    bool m_active = false;
    QPoint m_start, m_current;
    std::string m_text; // the characters typed so far (32 to 126 only)
};
