// Bringing the caret of a text field into view one line at a time: up while
// the caret's top is above the visible area, then down while the caret's
// line (top plus the font's ascent) reaches below it.
#include "collab/ScrollCaret.h"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>

namespace {
template <typename Field> void ScrollLines(Field* field) {
    if (!field)
        return;
    QScrollBar* bar = field->verticalScrollBar();
    const QRect area = field->viewport()->rect();
    const int ascent = QFontMetrics(field->font()).ascent();
    // Each pass stops as soon as the bar cannot move any further, so a field
    // too small to show the caret cannot loop for ever.
    auto step = [bar](QAbstractSlider::SliderAction action) {
        const int before = bar->value();
        bar->triggerAction(action);
        return bar->value() != before;
    };
    while (field->cursorRect().top() < area.top()) {
        if (!step(QAbstractSlider::SliderSingleStepSub))
            break;
    }
    if (ascent > area.bottom())
        return;
    while (field->cursorRect().top() + ascent > area.bottom()) {
        if (!step(QAbstractSlider::SliderSingleStepAdd))
            break;
    }
}
} // namespace

void ScrollCaretIntoView(QPlainTextEdit* field) {
    ScrollLines(field);
}

void ScrollCaretIntoView(QTextEdit* field) {
    ScrollLines(field);
}
