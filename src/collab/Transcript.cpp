// The chat transcript with its time margin and event lines.
#include "collab/Transcript.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

namespace {
// A block's user state: the time as milliseconds since midnight, doubled,
// plus 1 for an event line; -1 (Qt's default) for none.
int EncodeState(QTime time, bool event) {
    const int ms = time.isValid() ? time.msecsSinceStartOfDay() : 0;
    return ms * 2 + (event ? 1 : 0);
}

QString TimeText(QTime time) {
    return time.toString(QStringLiteral("HH:mm:ss"));
}
} // namespace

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
}

int CTranscript::MarginWidth() const {
    return fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 8;
}

void CTranscript::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    m_times->setGeometry(QRect(area.left(), area.top(), MarginWidth(), area.height()));
}

void CTranscript::PaintTimes(QPaintEvent* event) {
    QPainter painter(m_times);
    painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
    painter.setPen(palette().color(QPalette::PlaceholderText));
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal height = blockBoundingRect(block).height();
        const QTime time = TimeOf(block);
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
    return block.userState() >= 0 && (block.userState() & 1);
}

void CTranscript::StampLastLine(QTime time) {
    // The text just appended ends with a line break: its line is the block
    // before the (empty) last one.
    QTextBlock block = document()->lastBlock().previous();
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
    if (event->button() != Qt::LeftButton || textCursor().hasSelection())
        return;
    const QString href = anchorAt(event->position().toPoint());
    if (!href.isEmpty() && m_onLink)
        m_onLink(href);
}
