#pragma once
// The main window's status line: a read-only, right-aligned line of text.
// Assistive tools see it as a status bar whose text they can read, and each
// new text is announced to them as a change of that text.
#include <QLabel>

class CStatusLine : public QLabel {
    Q_OBJECT
public:
    explicit CStatusLine(QWidget* parent);
    // Shows the text and tells assistive tools about the change.
    void SetText(const QString& text);
};
