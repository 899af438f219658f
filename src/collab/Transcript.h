#pragma once
// The chat transcript (control 1033): the chat lines as plain text
// ("<name>: <text>" a line), each with the local time it arrived shown in a margin beside it, and
// lines of their own, set apart in italics, for what happened in the chat (a
// shared address, a file, a sound, a member coming or going). Those lines and
// the times are local: they never travel and are not part of the saved chat
// unless the times are asked for, which brings both. Links in event lines (an
// address, Save, Discard, Play again) are handed to the page when clicked;
// actions are links whose target starts with "vestrel-".
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTime>
#include <cstdint>
#include <functional>

class QTextBlock;

// "512 bytes", "68.4 KB", "3.1 MB", as event lines give sizes.
QString FileSizeText(std::int64_t size);

class CTranscript : public QPlainTextEdit {
public:
    explicit CTranscript(QWidget* parent);

    // One piece of an event line: plain text, or a link with its target.
    struct Piece {
        QString text;
        QString href; // empty: plain text
    };
    // Appends the chat line "<name>: <text>" that arrived at `time`, with the
    // caret after it, brought into view.
    void AppendLine(const QString& name, const QString& text, QTime time);
    // Rewrites the event line appended with the tag; false when it is gone.
    bool ReplaceEvent(int tag, const QList<Piece>& pieces);
    // The event line of the tag rewritten where it stands; without one (or
    // without a tag) the line is appended under the tag and brought into view.
    void PutEvent(int tag, const QList<Piece>& pieces, QTime time);
    // The chat as saved: the chat lines exactly as they read (the plain
    // "<name>: <text>" lines); with the times, each line with its time ("[hh:mm:ss] ") and the
    // event lines too, marked with their dash, their actions left out.
    QString SavedText(bool withTimes) const;
    static QString EventText(const QTextBlock& block);
    static bool IsAction(const QString& href);
    // The time a line (block) arrived; invalid for none.
    static QTime TimeOf(const QTextBlock& block);
    static bool IsEvent(const QTextBlock& block);
    // Test seam: the context menu while it is open, or nullptr.
    class QMenu* OpenMenu() const {
        return m_menu;
    }
    // Screen readers get the text with each line's time before it (once per run).
    static void InstallAccessibility();
    // Where clicked links go.
    void SetLinkHandler(std::function<void(const QString&)> fn) { m_onLink = std::move(fn); }
    // Read-only, with a caret the arrow keys move and links the keyboard
    // reaches (set after setReadOnly, which resets the interaction).
    void AllowKeyboard();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The keyboard reaches the links (Save, Discard, Play again, Cancel, an
    // address): Tab and Shift+Tab select the next or previous one and leave
    // past the last; Enter or Space follows the selected one. The context
    // menu (right button, Menu key) offers the links of its line as items.
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class CTranscriptTimes;
    // Stamps the last line appended as a chat line that arrived at `time`.
    void StampLastLine(QTime time);
    // Appends an event line made of the pieces; a non-zero tag lets the line
    // be rewritten later (ReplaceEvent).
    void AppendEvent(const QList<Piece>& pieces, QTime time, int tag = 0);
    // A cursor selecting the first link after `from` (or the last before it);
    // null when there is none.
    QTextCursor LinkFrom(int from, bool forward) const;
    // The link the selection covers exactly, or empty.
    QString SelectedLink() const;
    int MarginWidth() const;
    void InsertPieces(QTextCursor& at, const QList<Piece>& pieces);
    void PaintTimes(class QPaintEvent* event);
    QWidget* m_times;
    std::function<void(const QString&)> m_onLink;
    class QMenu* m_menu = nullptr;
};
