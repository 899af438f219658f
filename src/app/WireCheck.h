#pragma once
// Marks, as they are typed, the characters of an input that cannot travel
// (frames carry Windows-1252): in a multi-line field each such character is
// underlined in red; a one-line field turns red and says which characters
// (a password field only that there are some). Nothing is ever changed.
class QLineEdit;
class QPlainTextEdit;

void MarkUnsendable(QLineEdit* field, bool secret = false);
void MarkUnsendable(QPlainTextEdit* field);
