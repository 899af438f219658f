// The TextPad window: its controls, their placement as the window's size
// changes, and the filter of the text field's keyboard and mouse events.
#include "textpad/TextPadDlg.h"

#include "app/Controls.h"
#include "collab/ScrollCaret.h"
#include "net/WireText.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int kMargin = 11;   // from the client area's right and bottom edges
constexpr int kButtonGap = 3; // between the holder field and the two buttons
constexpr int kRowGap = 6;
constexpr int kClientWidth = 520;
constexpr int kClientHeight = 360;
constexpr int kPlaceholderRole = Qt::UserRole + 1;
// How long received characters may wait before they go into the field:
// well under one frame of a 60 Hz display, so the text still appears as it
// comes and the field keeps repainting, while a flood of frames lays the
// caret's line out once per wait instead of once per turn of frames.
constexpr int kRunDelayMs = 5;
// A whole text goes into the field in slices of about this many characters,
// as many as fit in one turn's share of the event loop: laying out and
// indexing a few MiB of text takes longer than a window may stand still.
constexpr qsizetype kLoadSliceChars = 16384;
constexpr qint64 kLoadTurnNs = 4'000'000;

const QString kEmptyRow = QStringLiteral("<empty>");

// A character of typed or pasted text that the others' copies cannot receive.
bool CannotTravel(QChar c) {
    // NUL also passes here as a control character, which is why insertFromMimeData tests for it
    // separately. Letting controls through keeps shortcuts working: Ctrl+C arrives as a key press
    // with the text 0x03.
    if (c.unicode() < 0x20 || c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
        return false; // controls and line breaks are the field's business
    // This tests whether there is a byte, not whether the byte is zero.
    return !TextPadWireByte(c);
}

bool HasUntravelable(const QString& text) {
    return std::any_of(text.begin(), text.end(), CannotTravel);
}

// Marks a block that continues the line of the block before it.
constexpr int kContinuesLineProperty = QTextFormat::UserProperty + 1;

// A block without the property reads as false, so plain blocks need no mark and count as line
// starts.
bool ContinuesLine(const QTextBlock& block) {
    return block.blockFormat().boolProperty(kContinuesLineProperty);
}

// These are the characters at which QTextCursor::insertText starts a new block. InsertPlain has to
// split at the same ones to give the same result by hand.
bool BreaksLine(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator;
}
} // namespace

void CTextPadEdit::LoadPlain(const QString& text) {
    BeginLoad(text);
    LoadSome(-1);
}

void CTextPadEdit::BeginLoad(const QString& text) {
    QTextDocument* doc = document();
    const std::vector<qsizetype> starts = TextPadPieceStarts(text);
    m_pieces = !starts.empty();
    m_pieceAt.clear();
    m_marked = 0;
    if (m_pieces) {
        QString held;
        held.reserve(text.size() + static_cast<qsizetype>(starts.size()));
        qsizetype from = 0;
        for (qsizetype start : starts) {
            held.append(QStringView(text).mid(from, start - from));
            held.append(QLatin1Char('\n'));
            from = start;
        }
        held.append(QStringView(text).mid(from));
        m_load = std::move(held);
        // Where each piece after the first starts in the field.
        for (std::size_t i = 0; i < starts.size(); ++i)
            m_pieceAt.push_back(starts[i] + static_cast<qsizetype>(i) + 1);
    } else {
        m_load = text;
    }
    m_loadAt = 0;
    m_loading = true;
    // The first slice replaces the content (and empties the undo history);
    // the rest is appended, which is no edit the user could undo either.
    doc->setPlainText(NextSlice().toString());
    doc->setUndoRedoEnabled(false);
    MarkPieces();
    if (m_loadAt == m_load.size())
        EndLoad();
}

bool CTextPadEdit::LoadSome(qint64 budgetNs) {
    if (!m_loading)
        return true;
    QElapsedTimer spent;
    spent.start();
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    while (m_loadAt < m_load.size() && (budgetNs < 0 || spent.nsecsElapsed() < budgetNs)) {
        end.insertText(NextSlice().toString());
        MarkPieces();
    }
    if (m_loadAt < m_load.size())
        return false;
    EndLoad();
    return true;
}

void CTextPadEdit::CancelLoad() {
    if (!m_loading)
        return;
    m_pieceAt.clear(); // the pieces not yet in are not marked
    EndLoad();
}

// The next slice of the text still to go in: about kLoadSliceChars, ending
// after a line break, so no block is laid out twice and a "\r\n" stays
// together (the document makes one line break of it, as of the whole text).
QStringView CTextPadEdit::NextSlice() {
    const qsizetype size = m_load.size();
    qsizetype end = std::min(size, m_loadAt + kLoadSliceChars);
    while (end < size && m_load[end - 1] != QLatin1Char('\n') &&
           !(m_load[end - 1] == QLatin1Char('\r') && m_load[end] != QLatin1Char('\n')) &&
           m_load[end - 1] != QChar::ParagraphSeparator)
        ++end;
    const QStringView slice = QStringView(m_load).mid(m_loadAt, end - m_loadAt);
    m_loadAt = end;
    return slice;
}

// Marks the pieces now in the field as continuing their lines.
void CTextPadEdit::MarkPieces() {
    QTextDocument* doc = document();
    QTextBlockFormat continues;
    continues.setProperty(kContinuesLineProperty, true);
    for (; m_marked < m_pieceAt.size() && m_pieceAt[m_marked] < m_loadAt; ++m_marked) {
        QTextCursor piece(doc->findBlock(static_cast<int>(m_pieceAt[m_marked])));
        piece.mergeBlockFormat(continues);
    }
}

void CTextPadEdit::EndLoad() {
    m_loadAt = m_load.size();
    MarkPieces();
    m_loading = false;
    m_load = QString();
    m_pieceAt.clear();
    document()->setUndoRedoEnabled(true);
}

void CTextPadEdit::ClearPlain() {
    setPlainText(QString());
    // An empty document has no marked block, so positions of field and text are equal again and
    // the short paths apply.
    m_pieces = false;
}

QString CTextPadEdit::PlainText() const {
    if (!m_pieces) {
        // The raw text keeps no-break spaces, which toPlainText would turn into ordinary ones.
        // Only the block separators have to be changed back into line feeds.
        QString text = document()->toRawText();
        text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        return text;
    }
    // characterCount includes the separator that ends the last block, so the last position is one
    // less.
    return PlainText(0, document()->characterCount() - 1);
}

QString CTextPadEdit::PlainText(int from, int to) const {
    QString text;
    const QTextDocument* doc = document();
    // Walks the blocks that touch the range and clips the first and the last one. With "abc" at 0
    // and "def" at 4, the range 0 to 7 gives "abc\ndef", or "abcdef" when the second block is
    // marked.
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        const int start = b.position();
        // The break belongs to the range only if the range starts before the block. A range that
        // begins right at a line's start must not get a leading line feed.
        if (start > from && !ContinuesLine(b))
            text += QLatin1Char('\n');
        const int s = std::max(from, start) - start;
        // A block's length counts its separator, hence the minus 1: the text of the block ends
        // before it.
        const int e = std::min(to, start + b.length() - 1) - start;
        if (e > s)
            text += QStringView(b.text()).mid(s, e - s);
    }
    return text;
}

int CTextPadEdit::PlainLength() const {
    const int length = document()->characterCount() - 1;
    if (!m_pieces)
        return length;
    // Each marked block stands for one break that the text does not have. "abc" and a marked "def"
    // take 7 positions in the field, but the length is 6.
    int breaks = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        breaks += ContinuesLine(b) ? 1 : 0;
    return length - breaks;
}

int CTextPadEdit::ToText(int fieldPos) const {
    if (!m_pieces)
        return fieldPos;
    // Counts the marked blocks that start at or before the position. With "abc" at 0 and a marked
    // "def" at 4, the field positions 3 and 4 both give 3, since no character of the text lies
    // between them.
    int breaks = 0;
    for (QTextBlock b = document()->begin(); b.isValid() && b.position() <= fieldPos; b = b.next())
        breaks += ContinuesLine(b) ? 1 : 0;
    return fieldPos - breaks;
}

// A position right at a break lies at the end of the piece before it.
int CTextPadEdit::ToField(int textPos) const {
    if (!m_pieces)
        return textPos;
    int breaks = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        breaks += ContinuesLine(b) ? 1 : 0;
        // Where the block would start without the piece breaks up to it. With "abc" at 0 and a
        // marked "def" at 4, that start is 3, so text position 4 becomes field position 4 + 1 = 5.
        const int start = b.position() - breaks;
        if (textPos <= start + b.length() - 1)
            return b.position() + std::max(0, textPos - start);
    }
    // Reached when the position lies beyond the text; the end of the field is the nearest answer.
    return document()->characterCount() - 1;
}

int CTextPadEdit::CharBefore(int fieldPos) const {
    int at = fieldPos;
    // Steps back over the break while the position is the start of a marked block; a loop, because
    // a piece can be empty after edits. With "abc" at 0 and a marked "def" at 4, position 4
    // becomes 3 and the result is 2, the "c". An unmarked block start stays, so there the result
    // is the line break itself.
    if (m_pieces)
        for (QTextBlock b = document()->findBlock(at);
             b.isValid() && at > 0 && at == b.position() && ContinuesLine(b); b = b.previous())
            --at;
    return at - 1;
}

void CTextPadEdit::InsertPlain(QTextCursor& cursor, const QString& text) {
    // Taken before the insertion moves the cursor; CutLongBlocks needs both ends of what was
    // touched.
    const int from = cursor.selectionStart();
    // The insertion and the cuts form one edit block: one undo takes back both, and
    // contentsChanged comes after the cuts, so a sender does not see a half-finished field.
    cursor.beginEditBlock();
    // insertText alone will do when the block carries no mark, because both halves of a split are
    // then unmarked, or when the text has no break to split at.
    if (!m_pieces || !ContinuesLine(document()->findBlock(from)) ||
        std::none_of(text.begin(), text.end(), BreaksLine)) {
        cursor.insertText(text);
    } else {
        // A block split by insertText keeps the piece's mark in both halves;
        // the break is a line break, so the half after it starts a line.
        qsizetype start = 0;
        // Runs one step past the end so that the characters after the last break go in too.
        // "ab\ncd" inserts "ab" and a block at i = 2, then "cd" at i = 5.
        for (qsizetype i = 0; i <= text.size(); ++i) {
            if (i < text.size() && !BreaksLine(text[i]))
                continue;
            if (i > start)
                cursor.insertText(text.mid(start, i - start));
            if (i < text.size()) {
                // A carriage return then a line feed are one break, as in insertText.
                if (text[i] == QLatin1Char('\r') && i + 1 < text.size() &&
                    text[i + 1] == QLatin1Char('\n'))
                    ++i;
                // The empty block format carries no mark, and that is what makes the new block a
                // line of the text.
                cursor.insertBlock(QTextBlockFormat(), cursor.charFormat());
            }
            start = i + 1;
        }
    }
    CutLongBlocks(from, cursor.position());
    cursor.endEditBlock();
}

// A line that has grown to twice a piece (a paste, a run of received
// characters) is cut into pieces, the last block first so the positions of
// the earlier ones stay put.
void CTextPadEdit::CutLongBlocks(int from, int to) {
    const QTextBlock first = document()->findBlock(from);
    for (QTextBlock b = document()->findBlock(to); b.isValid();) {
        // Read before the cuts add blocks behind `b`, so the walk goes on with a block they leave
        // alone.
        const QTextBlock before = b.previous();
        // Cutting only past twice the piece size leaves room to type into a full piece without a
        // new cut for each character.
        if (b.length() - 1 > 2 * kTextPadPieceChars) {
            const std::vector<qsizetype> starts = TextPadPieceStarts(b.text());
            // The new blocks copy the format of `b` and add the mark. `b` keeps its own format, so
            // the first part still starts a line if it did before.
            QTextBlockFormat continues = b.blockFormat();
            continues.setProperty(kContinuesLineProperty, true);
            const int at = b.position();
            // Goes from the last start to the first, because a cut shifts what follows by one
            // position. For a block at 50 with starts 100 and 195, the cuts are made at 245 and
            // then at 150.
            for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
                QTextCursor cut(document());
                cut.setPosition(at + static_cast<int>(*it));
                cut.insertBlock(continues, cut.charFormat());
            }
            // Stays set even if an undo removes the cuts, since a redo can bring them back.
            // Without marked blocks the walks just count zero breaks and give the same answers.
            m_pieces = true;
        }
        if (b == first)
            break;
        b = before;
    }
}

void CTextPadEdit::StepOverPieceBreak(int key, bool extend) {
    QTextCursor cursor = textCursor();
    // With a selection, Backspace and Delete remove it and a plain arrow collapses it, so the
    // break next to the cursor plays no part. Only an extending arrow has to move on.
    if (!m_pieces || (cursor.hasSelection() && !extend))
        return;
    const QTextBlock block = cursor.block();
    const bool back = key == Qt::Key_Backspace || key == Qt::Key_Left;
    // Without the step, Backspace at the start of a marked block would remove just the break and
    // leave the text as it was. With "abc" at 0 and a marked "def" at 4, the cursor goes from 4 to
    // 3 and Backspace then removes "c"; Delete at 3 moves to 4 and removes "d".
    if (back && cursor.atBlockStart() && ContinuesLine(block))
        cursor.setPosition(cursor.position() - 1,
                           extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    else if (!back && cursor.atBlockEnd() && block.next().isValid() &&
             ContinuesLine(block.next()))
        cursor.setPosition(cursor.position() + 1,
                           extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    else
        return;
    // textCursor() returned a copy, so the field has to be given the moved one before it handles
    // the key.
    setTextCursor(cursor);
}

QMimeData* CTextPadEdit::createMimeDataFromSelection() const {
    // The base class would copy the breaks between pieces as line feeds. It is used as it stands
    // while there are none.
    if (!m_pieces)
        return QPlainTextEdit::createMimeDataFromSelection();
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    data->setText(PlainText(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void CTextPadEdit::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText())
        return;
    QString kept;
    bool dropped = false;
    for (QChar c : source->text()) {
        // Both Unicode separators become a plain line feed, the form in which a line break can be
        // sent.
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            kept += QLatin1Char('\n');
        else if (c.unicode() == 0 || CannotTravel(c))
            dropped = true;
        else
            kept += c;
    }
    // One beep for the whole paste, however many characters were left out; the rest still goes in.
    if (dropped)
        QApplication::beep();
    QTextCursor cursor = textCursor();
    InsertPlain(cursor, kept);
    setTextCursor(cursor);
    ensureCursorVisible();
}

CTextPadDlg::CTextPadDlg() {
    m_loadTimer.setSingleShot(true);
    m_loadTimer.setInterval(0);
    QObject::connect(&m_loadTimer, &QTimer::timeout, this, [this] { LoadMore(); });
}

CTextPadDlg::~CTextPadDlg() {
    Close();
}

void CTextPadDlg::Open(QWidget* owner) {
    Close();
    QDialog* window = m_window.Create(owner, Qt::Window);
    window->setProperty(kControlIdProperty, 147);
    window->setWindowTitle(QStringLiteral("TextPad"));
    window->setAccessibleName(QStringLiteral("TextPad"));
    window->setSizeGripEnabled(true);
    window->installEventFilter(this);

    auto* bar = new QMenuBar(window);
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    QAction* open = file->addAction(QStringLiteral("&Open"));
    TagAction(open, 32776);
    QAction* save = file->addAction(QStringLiteral("&Save"));
    TagAction(save, 32777);
    QObject::connect(open, &QAction::triggered,
                     m_window.Handler([this] { emit openFileChosen(); }));
    QObject::connect(save, &QAction::triggered, m_window.Handler([this] { emit saveChosen(); }));

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setMenuBar(bar);
    m_client = new QWidget(window);
    m_client->installEventFilter(this);
    layout->addWidget(m_client);

    m_holder = Tag(new QLineEdit(m_client), 1043, QStringLiteral("Control holder"));
    m_holder->setReadOnly(true);
    m_holder->setAlignment(Qt::AlignCenter);
    m_take = Tag(new QPushButton(QStringLiteral("Take Control"), m_client), 1046,
                 QStringLiteral("Take Control"));
    m_take->setAccessibleDescription(QStringLiteral("The group leader takes the TextPad's token"));
    m_request = Tag(new QPushButton(QStringLiteral("Request Control"), m_client), 1042,
                    QStringLiteral("Request Control"));
    m_request->setAccessibleDescription(
        QStringLiteral("Asks for the TextPad's token, cancels the request or releases it"));
    m_request->setDefault(true);
    auto* label = new QLabel(QStringLiteral("Control Waiting List"), m_client);
    m_waiting = Tag(new QComboBox(m_client), 1044, QStringLiteral("Control Waiting List"));
    m_waiting->setAccessibleDescription(QStringLiteral("Who waits for the token, in turn"));
    label->setBuddy(m_waiting);
    m_field = Tag(new CTextPadEdit(m_client), 1041, QStringLiteral("TextPad text"));
    m_field->setAccessibleDescription(QStringLiteral("The shared text"));
    m_field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_viewport = m_field->viewport();
    m_field->installEventFilter(this);
    m_viewport->installEventFilter(this);
    QObject::connect(m_take, &QPushButton::clicked,
                     m_window.Handler([this] { emit takeControlClicked(); }));
    QObject::connect(m_request, &QPushButton::clicked,
                     m_window.Handler([this] { emit requestControlClicked(); }));
    QObject::connect(m_field->document(), &QTextDocument::contentsChanged, window,
                     m_window.Handler([this] {
                         if (!m_applying)
                             emit textEdited();
                     }));
    QWidget::setTabOrder(m_holder, m_take);
    QWidget::setTabOrder(m_take, m_request);
    QWidget::setTabOrder(m_request, m_waiting);
    QWidget::setTabOrder(m_waiting, m_field);

    // Fixed lefts and tops; the right edges follow the window (PlaceControls).
    const int rowHeight = std::max(m_holder->sizeHint().height(), m_request->sizeHint().height());
    int requestWidth = 0;
    for (const char* caption : {"Request Control", "Cancel Request", "Release Control"}) {
        m_request->setText(QString::fromLatin1(caption));
        requestWidth = std::max(requestWidth, m_request->sizeHint().width());
    }
    m_request->setText(QStringLiteral("Request Control"));
    m_request->setGeometry(0, kMargin, requestWidth, rowHeight);
    m_take->setGeometry(0, kMargin, m_take->sizeHint().width(), rowHeight);
    m_holder->setGeometry(kMargin, kMargin, 0, rowHeight);
    const int row2 = kMargin + rowHeight + kRowGap;
    const int comboHeight = m_waiting->sizeHint().height();
    label->setGeometry(kMargin, row2, label->sizeHint().width(), comboHeight);
    m_waiting->setGeometry(kMargin + label->sizeHint().width() + kRowGap, row2, 0, comboHeight);
    const int fieldTop = row2 + comboHeight + kRowGap;
    m_field->setGeometry(kMargin, fieldTop, 0, 0);
    m_client->setMinimumSize(kMargin * 2 + 80 + kButtonGap * 2 + requestWidth +
                                 m_take->sizeHint().width(),
                             fieldTop + 60 + kMargin);
    m_client->resize(kClientWidth, kClientHeight);
    PlaceControls();

    ResetWaitingList();
    SetEditable(false);
    window->resize(kClientWidth, kClientHeight + bar->sizeHint().height());
    window->setModal(false);
    window->show();
}

void CTextPadDlg::Close() {
    m_run.clear();
    StopLoad();
    // Nothing of a window on its way out reaches the filter or the sender.
    for (QObject* watched : {static_cast<QObject*>(m_window.get()), static_cast<QObject*>(m_client),
                             static_cast<QObject*>(m_field), static_cast<QObject*>(m_viewport)})
        if (watched)
            watched->removeEventFilter(this);
    if (m_field)
        m_field->document()->disconnect(m_window.get());
    m_window.Destroy();
    m_viewport = nullptr;
    m_client = nullptr;
    m_holder = nullptr;
    m_take = nullptr;
    m_request = nullptr;
    m_waiting = nullptr;
    m_field = nullptr;
    m_blocked = true;
    m_mirror.Reset(QString());
}

void CTextPadDlg::Focus() {
    if (!m_window.get())
        return;
    m_window->raise();
    m_window->activateWindow();
}

void CTextPadDlg::SetHolderText(const QString& text) {
    // Like the setters below, this does nothing without a window, so a caller need not ask Exists
    // first.
    if (m_holder)
        m_holder->setText(text);
}

void CTextPadDlg::SetRequestCaption(const QString& caption) {
    if (!m_request)
        return;
    m_request->setText(caption);
    // Set along with the caption, or a screen reader would go on announcing the name given in
    // Open.
    m_request->setAccessibleName(caption);
}

void CTextPadDlg::SetTakeControlEnabled(bool on) {
    if (m_take)
        m_take->setEnabled(on);
}

void CTextPadDlg::ResetWaitingList() {
    if (!m_waiting)
        return;
    m_waiting->clear();
    m_waiting->addItem(kEmptyRow);
    m_waiting->setItemData(0, true, kPlaceholderRole);
    m_waiting->setCurrentIndex(0);
}

void CTextPadDlg::AddWaitingName(const QString& name) {
    if (!m_waiting)
        return;
    // The first real name takes the placeholder's place.
    if (m_waiting->count() == 1 && m_waiting->itemData(0, kPlaceholderRole).toBool())
        m_waiting->clear();
    // Names beyond the limit are left out of the list without notice.
    if (m_waiting->count() < kMaxWaitingListRows)
        m_waiting->addItem(name);
    // Keeps the first row, the next in turn, in view.
    m_waiting->setCurrentIndex(0);
}

QPlainTextEdit* CTextPadDlg::Field() {
    FinishLoad();
    FlushRun();
    return m_field;
}

void CTextPadDlg::SetEditable(bool on) {
    // The characters received so far go in before the field changes hands, so they cannot land
    // behind the holder's first edit.
    FlushRun();
    // A read-only field would still let the mouse select text; m_blocked makes the filter swallow
    // those events as well.
    m_blocked = !on;
    if (m_field)
        m_field->setReadOnly(!on);
}

QString CTextPadDlg::Text() {
    FinishLoad();
    FlushRun();
    return m_field ? m_field->PlainText() : QString();
}

int CTextPadDlg::TextLength() {
    FinishLoad();
    FlushRun();
    return m_field ? m_field->PlainLength() : 0;
}

bool CTextPadDlg::HoldsText() {
    return TextLength() > 0;
}

void CTextPadDlg::ClearText() {
    m_run.clear();
    // Whatever was still going in, and the edits waiting for it, are gone
    // with the text.
    StopLoad();
    if (!m_field)
        return;
    ++m_applying;
    m_field->ClearPlain();
    --m_applying;
}

void CTextPadDlg::ApplyChar(unsigned char byte) {
    if (!m_field)
        return;
    if (Loading()) {
        m_held.push_back([this, byte] { ApplyChar(byte); });
        return;
    }
    // A carriage return stays on its own: inserted together with a following
    // line feed it would make one line break instead of two.
    if (byte != 8 && byte != 13) {
        const char c = static_cast<char>(byte);
        if (m_run.empty())
            QTimer::singleShot(kRunDelayMs, m_field, [this] { FlushRun(); });
        m_run += c;
        return;
    }
    FlushRun();
    ++m_applying;
    QTextCursor cursor = m_field->textCursor();
    if (byte == 8) {
        if (!cursor.hasSelection()) {
            const int before = m_field->CharBefore(cursor.position());
            if (before >= 0)
                cursor.setPosition(before, QTextCursor::KeepAnchor);
        }
        cursor.removeSelectedText();
    } else {
        const char c = static_cast<char>(byte);
        m_field->InsertPlain(cursor, FromWire(std::string_view(&c, 1)));
    }
    m_field->setTextCursor(cursor);
    ScrollCaretIntoView(m_field);
    --m_applying;
}

void CTextPadDlg::FlushRun() {
    if (m_run.empty() || !m_field)
        return;
    ++m_applying;
    QTextCursor cursor = m_field->textCursor();
    // Replaces a selection, just as the first character alone would, and the others follow it.
    m_field->InsertPlain(cursor, FromWire(m_run));
    m_run.clear();
    m_field->setTextCursor(cursor);
    ScrollCaretIntoView(m_field);
    --m_applying;
}

void CTextPadDlg::Select(int start, int end) {
    if (!m_field)
        return;
    if (Loading()) {
        m_held.push_back([this, start, end] { Select(start, end); });
        return;
    }
    const int length = TextLength();
    QTextCursor cursor = m_field->textCursor();
    cursor.setPosition(m_field->ToField(std::clamp(start, 0, length)));
    cursor.setPosition(m_field->ToField(std::clamp(end, 0, length)), QTextCursor::KeepAnchor);
    m_field->setTextCursor(cursor);
}

void CTextPadDlg::LoadText(const QString& text) {
    m_run.clear();
    StopLoad();
    if (!m_field)
        return;
    // The document takes the text in slices over several turns (the first
    // one also empties its undo history); the field's own setPlainText would
    // go over every block once more to give it the format the field already
    // has. The caret goes to the start, where setPlainText puts it, which
    // also brings the top into view. Received edits wait until the text is
    // whole; anything that reads the text puts the rest in first.
    ++m_applying;
    QTextDocument* doc = m_field->document();
    m_field->BeginLoad(text);
    doc->setModified(false);
    m_field->setTextCursor(QTextCursor(doc));
    --m_applying;
    m_field->setFocus();
    if (m_field->Loading())
        m_loadTimer.start();
}

bool CTextPadDlg::Loading() const {
    return m_field && m_field->Loading();
}

void CTextPadDlg::WhenWhole(std::function<void()> then) {
    if (Loading())
        m_held.push_back(std::move(then));
    else
        then();
}

void CTextPadDlg::MirrorTheText() {
    WhenWhole([this] { m_mirror.Reset(Text()); });
}

void CTextPadDlg::LoadMore() {
    if (!Loading())
        return;
    ++m_applying;
    const bool whole = m_field->LoadSome(kLoadTurnNs);
    --m_applying;
    if (whole)
        LoadDone();
    else
        m_loadTimer.start();
}

void CTextPadDlg::FinishLoad() {
    if (!Loading())
        return;
    m_loadTimer.stop();
    ++m_applying;
    m_field->LoadSome(-1);
    --m_applying;
    LoadDone();
}

// The text is whole: the edits that came meanwhile go in, in order.
void CTextPadDlg::LoadDone() {
    if (m_field)
        m_field->document()->setModified(false);
    std::vector<std::function<void()>> held;
    held.swap(m_held);
    for (const auto& apply : held)
        apply();
}

void CTextPadDlg::StopLoad() {
    m_loadTimer.stop();
    m_held.clear();
    if (m_field)
        m_field->CancelLoad();
}

void CTextPadDlg::InsertLocally(const QString& text) {
    QTextCursor cursor = m_field->textCursor();
    // m_applying is left alone on purpose: this is the holder's edit, and contentsChanged has to
    // pass it on.
    m_field->InsertPlain(cursor, text);
    m_field->setTextCursor(cursor);
    m_field->ensureCursorVisible();
}

void CTextPadDlg::ReportSelection() {
    const QTextCursor cursor = m_field->textCursor();
    emit selectionReported(m_field->ToText(cursor.selectionStart()),
                           m_field->ToText(cursor.selectionEnd()));
}

// Right edges follow the client area: the buttons keep their size, the
// holder field, the drop-down and the text grow and shrink.
void CTextPadDlg::PlaceControls() {
    // The client is watched before the text field is made, so a resize may come too early to place
    // anything.
    if (!m_client || !m_field)
        return;
    const int w = m_client->width();
    const int h = m_client->height();
    QRect r = m_request->geometry();
    // QRect's right edge is the last pixel inside, hence the extra 1: a client 520 wide gives 508
    // and leaves pixels 509 to 519 free. moveRight keeps the width, while setRight below keeps the
    // left edge.
    r.moveRight(w - kMargin - 1);
    m_request->setGeometry(r);
    QRect t = m_take->geometry();
    // Works from right to left: this button depends on the request button's left edge, and the
    // holder field on this one's.
    t.moveRight(r.left() - kButtonGap - 1);
    m_take->setGeometry(t);
    QRect f = m_holder->geometry();
    f.setRight(t.left() - kButtonGap - 1);
    m_holder->setGeometry(f);
    QRect d = m_waiting->geometry();
    d.setRight(w - kMargin - 1);
    m_waiting->setGeometry(d);
    QRect e = m_field->geometry();
    e.setRight(w - kMargin - 1);
    e.setBottom(h - kMargin - 1);
    m_field->setGeometry(e);
}

bool CTextPadDlg::eventFilter(QObject* watched, QEvent* event) {
    QDialog* window = m_window.get();
    if (window && watched == window) {
        if (event->type() == QEvent::Close) {
            // The close box closes the TextPad for everyone, unless the
            // user says No; the window stays until then.
            event->ignore();
            m_window.Handler([this] { emit closeRequested(); })();
            return true;
        }
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true; // Escape must not close the TextPad for everyone
        return false;
    }
    if (m_client && watched == m_client) {
        if (event->type() == QEvent::Resize && !window->isMinimized())
            PlaceControls();
        return false;
    }
    if (m_field && (watched == m_field || watched == m_viewport))
        return FilterFieldEvent(event);
    return false;
}

bool CTextPadDlg::FilterFieldEvent(QEvent* event) {
    // The holder's own edits go into the whole text.
    if (!m_blocked && Loading()) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::ContextMenu:
        case QEvent::Drop:
            FinishLoad();
            break;
        default:
            break;
        }
    }
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_blocked) {
            // Tab still moves the focus out of a text that cannot be edited.
            return key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab;
        }
        if (key->key() == Qt::Key_Tab &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            InsertLocally(QStringLiteral("\t"));
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            InsertLocally(QStringLiteral("\n"));
            return true;
        }
        if (HasUntravelable(key->text())) {
            QApplication::beep();
            return true;
        }
        const int k = key->key();
        if (k == Qt::Key_Backspace || k == Qt::Key_Delete)
            m_field->StepOverPieceBreak(k, false);
        else if ((k == Qt::Key_Left || k == Qt::Key_Right) &&
                 !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            m_field->StepOverPieceBreak(k, key->modifiers() & Qt::ShiftModifier);
        return false;
    }
    case QEvent::KeyRelease: {
        if (m_blocked)
            return true;
        auto* key = static_cast<QKeyEvent*>(event);
        const int k = key->key();
        if (!key->isAutoRepeat() &&
            (k == Qt::Key_Left || k == Qt::Key_Up || k == Qt::Key_Right || k == Qt::Key_Down))
            ReportSelection();
        return false;
    }
    case QEvent::InputMethod: {
        if (m_blocked)
            return true;
        auto* im = static_cast<QInputMethodEvent*>(event);
        if (HasUntravelable(im->commitString())) {
            QApplication::beep();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (m_blocked)
            return true;
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            ReportSelection();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return m_blocked;
    default:
        return false;
    }
}
