#pragma once
// Marks, as they are typed, the characters of an input that cannot travel
// (frames carry Windows-1252): in a multi-line field each such character is
// underlined in red; a one-line field turns red and says which characters
// (a password field only that there are some). Nothing is ever changed.
#include <QString>

class QLineEdit;
class QPlainTextEdit;

// Why they cannot: a sentence to follow every such warning.
extern const QString kWhyUnsendable;
// The characters of `chars` (as UnsendableCharacters finds them) listed for
// reading: each with its code ("ж (U+0436)"), one that shows nothing by
// its code alone, separated by commas.
QString ListUnsendable(const QString& chars);

void MarkUnsendable(QLineEdit* field, bool secret = false);
void MarkUnsendable(QPlainTextEdit* field);
