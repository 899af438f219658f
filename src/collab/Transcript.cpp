// The chat transcript with its time margin and event lines.
#include "collab/Transcript.h"

#include "app/PaintHold.h"
#include "collab/ScrollCaret.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <memory>

// "512 bytes", "68.4 KB", "3.1 MB" (1024 to the next unit, as file managers count).
QString FileSizeText(std::int64_t size) {
    if (size < 1024)
        return QStringLiteral("%1 bytes").arg(size);
    if (size < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(static_cast<double>(size) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(static_cast<double>(size) / (1024.0 * 1024.0), 0, 'f', 1);
}

namespace {
// A block's user state: the time as milliseconds since midnight, doubled,
// plus 1 for an event line; -1 (Qt's default) for none.
int EncodeState(QTime time, bool event) {
    // An invalid time is stored as midnight, so the line still counts as stamped and shows
    // 00:00:00.
    const int ms = time.isValid() ? time.msecsSinceStartOfDay() : 0;
    return ms * 2 + (event ? 1 : 0);
}

QString TimeText(QTime time) {
    return time.toString(QStringLiteral("HH:mm:ss"));
}
} // namespace

// A child widget that only forwards its painting, because the block geometry it needs comes from
// protected members of QPlainTextEdit.
class CTranscriptTimes : public QWidget {
public:
    explicit CTranscriptTimes(CTranscript* t) : QWidget(t), m_t(t) {}

protected:
    void paintEvent(QPaintEvent* event) override { m_t->PaintTimes(event); }

private:
    CTranscript* m_t;
};

CTranscript::CTranscript(QWidget* parent)
    : QPlainTextEdit(parent), m_times(new CTranscriptTimes(this)) {
    setViewportMargins(MarginWidth(), 0, 0, 0);
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        if (dy)
            m_times->scroll(0, dy);
        else
            m_times->update(0, rect.y(), m_times->width(), rect.height());
    });
    viewport()->setMouseTracking(true);
    InstallAccessibility();
}

int CTranscript::MarginWidth() const {
    return fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 8;
}

void CTranscript::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    m_times->setGeometry(QRect(area.left(), area.top(), MarginWidth(), area.height()));
}

// Walks the blocks from the first visible one down to the bottom of the damaged area. The margin
// and the viewport start at the same height, so block positions serve for both.
void CTranscript::PaintTimes(QPaintEvent* event) {
    QPainter painter(m_times);
    painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
    painter.setPen(palette().color(QPalette::PlaceholderText));
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal height = blockBoundingRect(block).height();
        const QTime time = TimeOf(block);
        // Blocks without a time draw nothing but still advance `top`. A wrapped line shows its
        // time once, beside its first row.
        if (block.isVisible() && time.isValid() && top + height >= event->rect().top())
            painter.drawText(QRectF(0, top, m_times->width() - 4, fontMetrics().height()),
                             Qt::AlignRight, TimeText(time));
        top += height;
        block = block.next();
    }
}

QTime CTranscript::TimeOf(const QTextBlock& block) {
    const int state = block.userState();
    return state < 0 ? QTime() : QTime::fromMSecsSinceStartOfDay(state / 2);
}

bool CTranscript::IsEvent(const QTextBlock& block) {
    // The sign test is needed: -1 has its lowest bit set too, so an unstamped line would pass for
    // an event.
    return block.userState() >= 0 && (block.userState() & 1);
}

void CTranscript::StampLastLine(QTime time) {
    // The text just appended ends with a line break: its line is the block
    // before the (empty) last one.
    QTextBlock block = document()->lastBlock().previous();
    // Only an unstamped line is marked, so an event line keeps its flag and a second call does not
    // change the first time.
    if (block.isValid() && block.userState() < 0)
        block.setUserState(EncodeState(time, false));
    m_times->update();
}

namespace {
// The tag of an event line that is rewritten while it stands (a transfer's progress).
class EventTag : public QTextBlockUserData {
public:
    explicit EventTag(int tag) : m_tag(tag) {}
    int m_tag;
};
} // namespace

void CTranscript::AppendLine(const QString& name, const QString& text, QTime time) {
    // Chat lines can come by the thousand: the transcript paints at most
    // once a display frame.
    HoldPainting(this);
    QTextCursor end = textCursor();
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    insertPlainText(QStringLiteral("%1: %2\n").arg(name, text));
    StampLastLine(time);
    ScrollCaretIntoView(this);
}

void CTranscript::PutEvent(int tag, const QList<Piece>& pieces, QTime time) {
    if (tag != 0 && ReplaceEvent(tag, pieces))
        return;
    AppendEvent(pieces, time, tag);
    ScrollCaretIntoView(this);
}

void CTranscript::AppendEvent(const QList<Piece>& pieces, QTime time, int tag) {
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    InsertPieces(end, pieces);
    end.insertText(QStringLiteral("\n"), QTextCharFormat());
    QTextBlock line = document()->lastBlock().previous();
    line.setUserState(EncodeState(time, true));
    if (tag != 0)
        line.setUserData(new EventTag(tag));
    // The next chat line starts in the ordinary format.
    QTextCursor after(document());
    after.movePosition(QTextCursor::End);
    after.setCharFormat(QTextCharFormat());
    setTextCursor(after);
    m_times->update();
}

bool CTranscript::ReplaceEvent(int tag, const QList<Piece>& pieces) {
    for (QTextBlock b = document()->lastBlock(); b.isValid(); b = b.previous()) {
        const auto* data = dynamic_cast<const EventTag*>(b.userData());
        if (!data || data->m_tag != tag)
            continue;
        // Only the line's own text changes: the caret and the scroll stay.
        QTextCursor line(b);
        line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        line.removeSelectedText();
        InsertPieces(line, pieces);
        return true;
    }
    return false;
}

void CTranscript::InsertPieces(QTextCursor& at, const QList<Piece>& pieces) {
    QTextCursor& end = at;
    QTextCharFormat plain;
    plain.setFontItalic(true);
    plain.setForeground(palette().color(QPalette::PlaceholderText));
    end.insertText(QStringLiteral("\u2014 "), plain);
    for (const Piece& p : pieces) {
        QTextCharFormat format = plain;
        if (!p.href.isEmpty()) {
            format.setAnchor(true);
            format.setAnchorHref(p.href);
            format.setForeground(palette().color(QPalette::Link));
            format.setFontUnderline(true);
        }
        end.insertText(p.text, format);
    }
}

// An event line as a file holds it: its text with the dash that marks it,
// without the actions (Save, Discard, Play again), which do nothing there.
// Addresses stay: their link text is the address.
QString CTranscript::EventText(const QTextBlock& block) {
    QString text;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.isValid() && !IsAction(fragment.charFormat().anchorHref()))
            text += fragment.text();
    }
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

bool CTranscript::IsAction(const QString& href) {
    return href.startsWith(QStringLiteral("vestrel-"));
}

QString CTranscript::SavedText(bool withTimes) const {
    QStringList lines;
    for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next()) {
        const bool event = IsEvent(b);
        if (event && !withTimes)
            continue;
        const QString text = event ? EventText(b) : b.text();
        const QTime time = TimeOf(b);
        if (withTimes && time.isValid())
            lines << QStringLiteral("[%1] ").arg(TimeText(time)) + text;
        else
            lines << text;
    }
    return lines.join(u'\n');
}

void CTranscript::mouseMoveEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseMoveEvent(event);
    viewport()->setCursor(anchorAt(event->position().toPoint()).isEmpty() ? Qt::IBeamCursor
                                                                           : Qt::PointingHandCursor);
}

void CTranscript::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    // A release that ends a drag selection is not a click on a link. The base class runs first, so
    // the selection is up to date here.
    if (event->button() != Qt::LeftButton || textCursor().hasSelection())
        return;
    const QString href = anchorAt(event->position().toPoint());
    if (!href.isEmpty() && m_onLink)
        m_onLink(href);
}

void CTranscript::AllowKeyboard() {
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
}

namespace {
// Every link of a block, in order: its start, length and target.
struct Link {
    int start;
    int length;
    QString href;
    QString text;
};
QList<Link> LinksOf(const QTextBlock& block) {
    QList<Link> links;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.isValid() && f.charFormat().isAnchor() && !f.charFormat().anchorHref().isEmpty())
            links.push_back({f.position(), f.length(), f.charFormat().anchorHref(), f.text()});
    }
    return links;
}
} // namespace

QTextCursor CTranscript::LinkFrom(int from, bool forward) const {
    QTextBlock block = document()->findBlock(from);
    while (block.isValid()) {
        const QList<Link> links = LinksOf(block);
        if (forward) {
            for (const Link& l : links)
                if (l.start >= from) {
                    QTextCursor c(document());
                    c.setPosition(l.start);
                    c.setPosition(l.start + l.length, QTextCursor::KeepAnchor);
                    return c;
                }
        } else {
            for (auto l = links.rbegin(); l != links.rend(); ++l)
                if (l->start + l->length <= from) {
                    QTextCursor c(document());
                    c.setPosition(l->start);
                    c.setPosition(l->start + l->length, QTextCursor::KeepAnchor);
                    return c;
                }
        }
        block = forward ? block.next() : block.previous();
    }
    return QTextCursor();
}

QString CTranscript::SelectedLink() const {
    const QTextCursor c = textCursor();
    if (!c.hasSelection())
        return QString();
    for (const Link& l : LinksOf(document()->findBlock(c.selectionStart())))
        if (l.start == c.selectionStart() && l.start + l.length == c.selectionEnd())
            return l.href;
    return QString();
}

bool CTranscript::focusNextPrevChild(bool next) {
    if (hasFocus()) {
        const QTextCursor c = textCursor();
        const QTextCursor link = LinkFrom(next ? c.selectionEnd() : c.selectionStart(), next);
        if (!link.isNull()) {
            setTextCursor(link);
            ensureCursorVisible();
            return true;
        }
    }
    return QPlainTextEdit::focusNextPrevChild(next);
}

void CTranscript::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    // Coming in with Tab, the newest line's first link is selected (what just
    // happened is what the user most likely wants to act on; older ones are
    // a Shift+Tab away); with Shift+Tab, the last link.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
        const bool forward = event->reason() == Qt::TabFocusReason;
        QTextCursor link;
        if (forward) {
            for (QTextBlock b = document()->lastBlock(); b.isValid() && link.isNull();
                 b = b.previous())
                if (!LinksOf(b).isEmpty())
                    link = LinkFrom(b.position(), true);
        } else {
            link = LinkFrom(document()->characterCount() - 1, false);
        }
        if (!link.isNull()) {
            setTextCursor(link);
            ensureCursorVisible();
        }
    }
}

void CTranscript::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        const QString href = SelectedLink();
        if (!href.isEmpty()) {
            if (m_onLink)
                m_onLink(href);
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CTranscript::contextMenuEvent(QContextMenuEvent* event) {
    // The line under the pointer, or the caret's line from the keyboard.
    const QTextBlock block = event->reason() == QContextMenuEvent::Mouse
                                 ? cursorForPosition(event->pos()).block()
                                 : document()->findBlock(textCursor().selectionStart());
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    QList<QAction*> actions;
    for (const Link& l : LinksOf(block)) {
        const bool address = l.href.startsWith(QStringLiteral("http"), Qt::CaseInsensitive);
        auto* action =
            new QAction(address ? QStringLiteral("Open %1").arg(l.text) : l.text, menu.get());
        const QString href = l.href;
        connect(action, &QAction::triggered, this, [this, href] {
            if (m_onLink)
                m_onLink(href);
        });
        actions.push_back(action);
    }
    if (!actions.isEmpty()) {
        QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
        menu->insertActions(first, actions);
        menu->insertSeparator(first);
    }
    m_menu = menu.get();
    menu->exec(event->globalPos());
    m_menu = nullptr;
}
