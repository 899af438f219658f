#pragma once
// Holding a widget's painting back while a flood of frames changes it: the
// widget stops painting for one display frame and then schedules one ordinary
// repaint. What it shows changes at once; only the painting waits.
#include <QTimer>
#include <QWidget>

inline constexpr int kPaintHoldMs = 16;

inline void HoldPainting(QWidget* widget) {
    if (!widget || !widget->updatesEnabled())
        return;
    widget->setUpdatesEnabled(false);
    QTimer::singleShot(kPaintHoldMs, widget, [widget] { widget->setUpdatesEnabled(true); });
}
