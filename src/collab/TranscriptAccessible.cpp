// What screen readers get of the transcript: its text with each line's time
// in front of it ("11:50:03 kim: hello"), as the margin shows it. The
// document holds the lines without their times, so offsets are mapped both
// ways, also in the text events Qt's own text control sends for it.
#include "collab/Transcript.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {
// "HH:mm:ss " in front of every line with a time.
constexpr int kTimeWidth = 9;

QString TimePrefix(const QTextBlock& block) {
    const QTime time = CTranscript::TimeOf(block);
    return time.isValid() ? time.toString(QStringLiteral("HH:mm:ss ")) : QString();
}

// The accessible offset of a document position.
int ToAccessible(const QTextDocument* doc, int position) {
    int prefixes = 0;
    for (QTextBlock b = doc->firstBlock(); b.isValid() && b.position() <= position; b = b.next())
        if (CTranscript::TimeOf(b).isValid())
            prefixes += kTimeWidth;
    return position + prefixes;
}

// The document position of an accessible offset (inside a time: its line's start).
int ToDocument(const QTextDocument* doc, int offset) {
    int shift = 0;
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next()) {
        const int prefix = CTranscript::TimeOf(b).isValid() ? kTimeWidth : 0;
        const int lineStart = b.position() + shift; // where its time begins
        if (offset < lineStart + prefix + b.length() || !b.next().isValid())
            return std::clamp(offset - shift - prefix, b.position(), b.position() + b.length() - 1);
        shift += prefix;
    }
    return 0;
}

class CTranscriptAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit CTranscriptAccessible(CTranscript* t)
        : QAccessibleWidget(t, QAccessible::EditableText) {}

    CTranscript* T() const { return static_cast<CTranscript*>(widget()); }
    const QTextDocument* Doc() const { return T()->document(); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return Whole();
        return QAccessibleWidget::text(t);
    }

    // The lines with their times, joined as the document joins them.
    QString Whole() const {
        QString all;
        for (QTextBlock b = Doc()->firstBlock(); b.isValid(); b = b.next()) {
            all += TimePrefix(b) + b.text();
            if (b.next().isValid())
                all += u'\n';
        }
        return all;
    }

    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override {
        const QTextCursor c = T()->textCursor();
        *start = *end = 0;
        if (index == 0 && c.hasSelection()) {
            *start = ToAccessible(Doc(), c.selectionStart());
            *end = ToAccessible(Doc(), c.selectionEnd());
        }
    }
    int selectionCount() const override { return T()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override {
        QTextCursor c = T()->textCursor();
        c.clearSelection();
        T()->setTextCursor(c);
    }
    void setSelection(int, int start, int end) override {
        QTextCursor c = T()->textCursor();
        c.setPosition(ToDocument(Doc(), start));
        c.setPosition(ToDocument(Doc(), end), QTextCursor::KeepAnchor);
        T()->setTextCursor(c);
    }
    int cursorPosition() const override {
        return ToAccessible(Doc(), T()->textCursor().position());
    }
    void setCursorPosition(int position) override {
        QTextCursor c = T()->textCursor();
        c.setPosition(ToDocument(Doc(), position));
        T()->setTextCursor(c);
    }
    QString text(int startOffset, int endOffset) const override {
        return Whole().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Whole().size()); }
    QRect characterRect(int offset) const override {
        QTextCursor c(T()->document());
        c.setPosition(ToDocument(Doc(), offset));
        const QRect r = T()->cursorRect(c);
        return QRect(T()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = T()->viewport()->mapFromGlobal(point);
        return ToAccessible(Doc(), T()->cursorForPosition(local).position());
    }
    void scrollToSubstring(int startIndex, int) override {
        QTextCursor c = T()->textCursor();
        c.setPosition(ToDocument(Doc(), startIndex));
        T()->setTextCursor(c);
        T()->ensureCursorVisible();
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = offset;
        *endOffset = offset + 1;
        return QString();
    }
};

QAccessibleInterface* TranscriptFactory(const QString&, QObject* object) {
    if (auto* t = dynamic_cast<CTranscript*>(object))
        return new CTranscriptAccessible(t);
    return nullptr;
}

// Qt's text control tells of caret moves and changes in document offsets;
// for the transcript they are told again in the offsets its text has.
QAccessible::UpdateHandler g_previousHandler = nullptr;
void Forward(QAccessibleEvent* event);
void MapTranscriptEvents(QAccessibleEvent* event) {
    auto* t = dynamic_cast<CTranscript*>(event->object());
    if (!t) {
        Forward(event);
        return;
    }
    const QTextDocument* doc = t->document();
    switch (event->type()) {
    case QAccessible::TextCaretMoved: {
        auto* e = static_cast<QAccessibleTextCursorEvent*>(event);
        e->setCursorPosition(ToAccessible(doc, e->cursorPosition()));
        Forward(e);
        return;
    }
    case QAccessible::TextSelectionChanged: {
        auto* e = static_cast<QAccessibleTextSelectionEvent*>(event);
        e->setSelection(ToAccessible(doc, e->selectionStart()),
                        ToAccessible(doc, e->selectionEnd()));
        e->setCursorPosition(ToAccessible(doc, e->cursorPosition()));
        Forward(e);
        return;
    }
    case QAccessible::TextInserted: {
        auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        QAccessibleTextInsertEvent mapped(t, ToAccessible(doc, e->changePosition()),
                                          e->textInserted());
        mapped.setCursorPosition(ToAccessible(doc, e->cursorPosition()));
        Forward(&mapped);
        return;
    }
    case QAccessible::TextRemoved: {
        auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        QAccessibleTextRemoveEvent mapped(t, ToAccessible(doc, e->changePosition()),
                                          e->textRemoved());
        mapped.setCursorPosition(ToAccessible(doc, e->cursorPosition()));
        Forward(&mapped);
        return;
    }
    case QAccessible::TextUpdated: {
        auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        QAccessibleTextUpdateEvent mapped(t, ToAccessible(doc, e->changePosition()),
                                          e->textRemoved(), e->textInserted());
        mapped.setCursorPosition(ToAccessible(doc, e->cursorPosition()));
        Forward(&mapped);
        return;
    }
    default:
        Forward(event);
        return;
    }
}

void Forward(QAccessibleEvent* event) {
    if (g_previousHandler) {
        g_previousHandler(event);
        return;
    }
    // Without a handler of its own, Qt hands the event to the platform.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(MapTranscriptEvents);
}
} // namespace

void CTranscript::InstallAccessibility() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(TranscriptFactory);
    g_previousHandler = QAccessible::installUpdateHandler(MapTranscriptEvents);
}
