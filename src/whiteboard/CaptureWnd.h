#pragma once
// The full-screen area selection over a frozen image of the screen, its hint window, and the
// whiteboard selection dialog. The controller reaches both through the prompter, so tests
// answer them from a script; these are the program's own.
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QButtonGroup;

// Dialog 196: the instruction shown above the frozen screen until the drag starts.
class CCaptureHintDlg : public QDialog {
public:
    CCaptureHintDlg(QWidget* overlay, std::function<void(QPoint global)> onPress);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void(QPoint)> m_onPress;
};

// Dialog 158: covers the primary screen from (0, 0) with the image taken at the start, shows
// the hint, and lets the user drag one rectangle, drawn by inversion. Escape or closing it
// without a drag ends it with nothing.
class CCaptureWnd : public QWidget {
public:
    using Drag = std::pair<QPoint, QPoint>;
    CCaptureWnd();
    ~CCaptureWnd() override;
    // Shows the overlay over `screen`; `done` is called once when it ends.
    void Start(const QImage& screen, std::function<void(std::optional<Drag>)> done);
    // Test seam: the hint, whether a drag is under way, and what the overlay shows.
    CCaptureHintDlg* Hint() const { return m_hint.data(); }
    bool Dragging() const { return m_dragging; }
    const QImage& Shown() const { return m_shown; }
    // Press, move and release in screen pixels (the widget's events come here too).
    void Press(QPoint p);
    void Move(QPoint p);
    void Release(QPoint p);
    void Cancel();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void RubberBand(QPoint a, QPoint b);
    void Finish(std::optional<Drag> drag);

    QImage m_snapshot;
    QImage m_shown;
    bool m_dragging = false;
    bool m_finished = true;
    QPoint m_start, m_current;
    QPointer<CCaptureHintDlg> m_hint;
    std::function<void(std::optional<Drag>)> m_done;
};

// Dialog 162, "WhiteBoard Selection": three choices, "Screen Capture" checked first.
class CWbSelectDlg : public QDialog {
public:
    explicit CWbSelectDlg(QWidget* parent);
    // The checked choice: 0, 1 or 2; -1 when none.
    int Choice() const;

private:
    QButtonGroup* m_group = nullptr;
};

// The picture a finished drag gives: `screen` cut to the dragged rectangle (AREA_COPY) or a
// white picture of its size (AREA_BLANK). Either drag direction gives the same picture; a
// rectangle of no width or height gives one pixel in that direction.
QImage PictureOfDrag(const QImage& screen, QPoint screenOrigin, QPoint a, QPoint b, int mode);
// The whole primary screen as it is now; a null image when it cannot be read (no screen, a
// display that does not give its pixels away, as under Wayland).
QImage GrabWholeScreen(QPoint* origin);
// A white image of the primary screen's size: what a blank whiteboard's area is chosen on
// when the screen cannot be read.
QImage WhiteScreen();
