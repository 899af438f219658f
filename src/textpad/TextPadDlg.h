#pragma once
// The TextPad window (dialog 147): the holder field, the token buttons, the
// waiting list and the shared text. The object lives for the whole run; its
// window exists between Open and Close. It filters the text field's keyboard
// and mouse events and tells what the user does through its signals; the
// TextPad's controller drives it through the small methods below.
#include "app/OwnedWindow.h"
#include "textpad/TextPadFormat.h"

#include <QObject>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QDialog;
class QLineEdit;
class QMimeData;
class QPushButton;
class QWidget;

// The shared text's field: what is pasted or dropped into it keeps only the
// characters that can travel, so the holder's text is always what was sent.
// A line of the text longer than kTextPadPieceChars is held as several
// blocks (pieces), each after the first marked as continuing its line, so no
// block costs more to lay out than a piece; only the field sees the breaks
// between pieces: the text, its length and its positions leave them out.
class CTextPadEdit : public QPlainTextEdit {
public:
    explicit CTextPadEdit(QWidget* parent) : QPlainTextEdit(parent) {}

    // Replaces the field's content with a whole text.
    void LoadPlain(const QString& text);
    // The same over several turns of the event loop: BeginLoad replaces the
    // content with the text's first slice, LoadSome appends slices for about
    // budgetNs (all the rest when negative) and tells whether the text is
    // whole. CancelLoad leaves the field with what is in so far.
    void BeginLoad(const QString& text);
    bool LoadSome(qint64 budgetNs);
    bool Loading() const { return m_loading; }
    void CancelLoad();
    void ClearPlain();
    // The shared text, whole or between two positions of the field.
    QString PlainText() const;
    QString PlainText(int from, int to) const;
    int PlainLength() const;
    // A position of the field in the text, and a position of the text in the field.
    int ToText(int fieldPos) const;
    int ToField(int textPos) const;
    // Where the text's character before a position of the field starts (over
    // any breaks between pieces); -1 at the start of the text.
    int CharBefore(int fieldPos) const;
    // Inserts at the cursor (replacing its selection); a line break always
    // starts a line of the text, also inside a piece, and a line grown past
    // two pieces is cut into pieces.
    void InsertPlain(QTextCursor& cursor, const QString& text);
    // Backspace, Delete and the Left and Right arrows (`extend`: with Shift)
    // right at a break between pieces act on the text's character beyond the
    // break: the cursor is moved over the break first.
    void StepOverPieceBreak(int key, bool extend);

protected:
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void CutLongBlocks(int from, int to);
    QStringView NextSlice();
    void MarkPieces();
    void EndLoad();

    bool m_pieces = false; // some line may be held as several blocks
    // A whole text on its way in (in the field's form: pieces as lines) and
    // how much of it is in; where its pieces start and how many are marked.
    bool m_loading = false;
    QString m_load;
    qsizetype m_loadAt = 0;
    std::vector<qsizetype> m_pieceAt;
    std::size_t m_marked = 0;
};

class CTextPadDlg : public QObject {
    Q_OBJECT
public:
    CTextPadDlg();
    ~CTextPadDlg() override;
    CTextPadDlg(const CTextPadDlg&) = delete;
    CTextPadDlg& operator=(const CTextPadDlg&) = delete;

    void Open(QWidget* owner);
    void Close();
    bool Exists() const { return m_window.get() != nullptr; }
    QDialog* Window() const { return m_window.get(); }
    // The text field, with every received character in it.
    QPlainTextEdit* Field();
    void Focus();

    // The token display.
    void SetHolderText(const QString& text);
    void SetRequestCaption(const QString& caption);
    void SetTakeControlEnabled(bool on);
    void ResetWaitingList();
    void AddWaitingName(const QString& name);
    // Writable for the holder; read-only (and every keyboard and mouse event
    // of the field swallowed) for everyone else.
    void SetEditable(bool on);
    bool Blocked() const { return m_blocked; }

    // The shared text: the field's plain text, line breaks as "\n".
    QString Text();
    bool HoldsText();
    // Changes that come from the others; they are not sent again.
    void ClearText();
    void ApplyChar(unsigned char byte);
    void Select(int start, int end);
    // A whole text goes in over a few turns of the event loop: received
    // edits wait until it is whole, anything that reads the text puts the
    // rest in at once.
    void LoadText(const QString& text);
    bool Loading() const;
    // The others now hold what this copy holds: the mirror takes the text,
    // once a whole text still going in is whole (in order with the received
    // edits that wait for it).
    void MirrorTheText();

    // What the other participants' copies hold while this user holds the token.
    TextPadMirror& Mirror() { return m_mirror; }

signals:
    // File menu's Open and Save.
    void openFileChosen();
    void saveChosen();
    void takeControlClicked();
    // Request Control, Cancel Request or Release Control.
    void requestControlClicked();
    // The holder changed the text (not the changes that came from the others).
    void textEdited();
    // The holder's caret (start == end) or selection, after an arrow key or a click.
    void selectionReported(int start, int end);
    // The close box: the TextPad closes for everyone unless the user says No.
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool FilterFieldEvent(QEvent* event);
    void ReportSelection();
    void InsertLocally(const QString& text);
    void PlaceControls();
    int TextLength();
    // Puts the run of received characters into the field in one insertion.
    void FlushRun();
    void LoadMore();
    void FinishLoad();
    void LoadDone();
    void StopLoad();
    // Runs `then` once the text is whole (at once when it is), in order with
    // the received edits that wait for it.
    void WhenWhole(std::function<void()> then);

    COwnedWindow m_window;
    QWidget* m_client = nullptr;
    QLineEdit* m_holder = nullptr;
    QPushButton* m_take = nullptr;
    QPushButton* m_request = nullptr;
    QComboBox* m_waiting = nullptr;
    CTextPadEdit* m_field = nullptr;
    QWidget* m_viewport = nullptr;
    bool m_blocked = true;
    int m_applying = 0; // changes of the text that are not the holder's edits
    // Received characters (wire bytes, decoded when they go in) wait here a
    // few milliseconds (or until anything looks at the text): laying the
    // field's line out again costs far more than the insertion itself, so a
    // run of them goes in at once, as the same characters one by one would.
    std::string m_run;
    TextPadMirror m_mirror;
    // The next slice of a whole text goes in on the next turn; received
    // edits that come meanwhile wait here, in order.
    QTimer m_loadTimer;
    std::vector<std::function<void()>> m_held;
};
