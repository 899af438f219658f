// Marking characters that cannot be sent.
#include "app/WireCheck.h"

#include "net/WireText.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>

// Rechecks an input field at each text change and marks what UnsendableCharacters reports, leaving
// the text itself alone. MarkUnsendable ties the check to the field's own signal; a one-line field
// is then recoloured as a whole, a multi-line one gets a mark per character. ListUnsendable words
// the finding for both, and for the warning in CSession::CheckSendable.
const QString kWhyUnsendable = QStringLiteral(
    "Text travels to the class in Windows-1252 (Western European letters and signs), "
    "which has no such characters.");

QString ListUnsendable(const QString& chars) {
    QStringList shown;
    // Whole code points, so a surrogate pair is listed once, as U+1F600, not as two halves.
    for (char32_t c : chars.toUcs4()) {
        const QString code =
            QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
        const QChar::Category cat = QChar::category(c);
        // Spaces, format and control characters show nothing of their own.
        const bool visible = QChar::isPrint(c) && !QChar::isSpace(c) && cat != QChar::Other_Format;
        shown << (visible ? QStringLiteral("%1 (%2)").arg(QString::fromUcs4(&c, 1), code) : code);
    }
    return shown.join(QStringLiteral(", "));
}

namespace {
const char* kMarkedProperty = "vestrelUnsendable";

void UpdateLine(QLineEdit* field, bool secret) {
    const QString bad = UnsendableCharacters(field->text());
    const bool marked = !bad.isEmpty();
    // Nothing new to show: the field stays clean, or a password's fixed note still holds. An
    // ordinary marked field goes on, since its note lists the characters and those may have
    // changed.
    if (field->property(kMarkedProperty).toBool() == marked && (!marked || secret))
        return;
    field->setProperty(kMarkedProperty, marked);
    QPalette p = field->palette();
    p.setColor(QPalette::Text, marked ? QColor(Qt::red) : QPalette().color(QPalette::Text));
    field->setPalette(p);
    const QString note =
        !marked  ? QString()
        : secret ? QStringLiteral("The password has characters that cannot be sent.")
                 : QStringLiteral("These characters cannot be sent: %1").arg(ListUnsendable(bad));
    field->setToolTip(note);
    field->setAccessibleDescription(note);
}

void UpdateText(QPlainTextEdit* field) {
    QList<QTextEdit::ExtraSelection> marks;
    const QString text = field->toPlainText();
    if (!UnsendableCharacters(text).isEmpty()) {
        QTextCharFormat format;
        format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        format.setUnderlineColor(Qt::red);
        format.setBackground(QColor(255, 220, 220));
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A surrogate pair is tested and marked as one. In "a😀b" the pair at 1 gives length 2,
            // the selection 1 to 3, and the loop goes on at 3.
            const qsizetype len =
                QChar::isHighSurrogate(text[i].unicode()) && i + 1 < text.size() ? 2 : 1;
            if (!UnsendableCharacters(text.mid(i, len)).isEmpty()) {
                QTextEdit::ExtraSelection mark;
                mark.cursor = QTextCursor(field->document());
                mark.cursor.setPosition(static_cast<int>(i));
                mark.cursor.setPosition(static_cast<int>(i + len), QTextCursor::KeepAnchor);
                mark.format = format;
                marks.push_back(mark);
            }
            i += len - 1;
        }
    }
    // Replaces the whole earlier set, so an empty list clears old marks. The document is not
    // edited, so textChanged does not fire again.
    field->setExtraSelections(marks);
    field->setAccessibleDescription(marks.isEmpty()
                                        ? QString()
                                        : QStringLiteral("These characters cannot be sent: %1")
                                              .arg(ListUnsendable(UnsendableCharacters(text))));
}
} // namespace

void MarkUnsendable(QLineEdit* field, bool secret) {
    // Text already in the field is not checked until its next change.
    QObject::connect(field, &QLineEdit::textChanged, field,
                     [field, secret] { UpdateLine(field, secret); });
}

void MarkUnsendable(QPlainTextEdit* field) {
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field] { UpdateText(field); });
}
