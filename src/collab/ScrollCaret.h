#pragma once
// Scrolls a multi-line text field line by line until its caret is in view.
class QPlainTextEdit;
class QTextEdit;

void ScrollCaretIntoView(QPlainTextEdit* field);
void ScrollCaretIntoView(QTextEdit* field);
