#pragma once
// The TextPad's wire and file rules without widgets: limits, the character
// payload, the whole-text body, file names and filters, and the mirror that
// turns the holder's edits into the frames the other copies replay.
#include <QDate>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The largest file the holder opens and sends as a whole text.
inline constexpr std::int32_t kMaxTextPadText = 16 << 20;
// The largest OP_TP_CONTENTS body a receiver takes into memory: the largest
// text with its length line ("16777216\n"); a larger body is drained and not
// loaded.
inline constexpr std::int32_t kMaxTextPadBody = kMaxTextPadText + 9;
// Rows shown in the waiting-list drop-down; later names are not shown.
inline constexpr int kMaxWaitingListRows = 1000;
// The character of an OP_TP_CHAR payload follows the marker and its newline.
inline constexpr std::size_t kTpCharOffset = 4;

// The character byte of an OP_TP_CHAR payload, or nothing when the payload is
// too short to hold one.
std::optional<unsigned char> TextPadCharByte(std::string_view payload);
// The body of OP_TP_CONTENTS for a text: its length in bytes, a newline, the text.
std::string TextPadContentsLine(std::size_t textBytes);
// The text of a received body: everything after its first newline; a body
// without a newline holds no text.
std::string_view TextPadBodyText(std::string_view body);

// The open dialog's filter for a list of extensions, one entry per extension.
QString TextPadOpenFilter(const QStringList& extensions);
// The save dialog's three entries: TextPad file, plain text, any file.
QString TextPadSaveFilter();
// "Textpad_<user>_<month>-<day>-<year>".
QString TextPadDefaultName(const QString& user, QDate date);
// The file written for a chosen path and the filter entry left selected:
// entry 0 and 1 cut the file-name part before its first "." and append
// ".txp" or ".txt"; any other entry keeps the path as chosen.
QString TextPadSaveName(const QString& chosen, int filterEntry);
// The bytes of a ".txt" file as the TextPad holds them: without carriage returns.
std::string StripCarriageReturns(std::string_view bytes);

// The longest piece of one line of the text that the field lays out as one
// block: laying out a block costs far more than its length (a run without a
// blank costs its square), so a longer line is held as several blocks.
inline constexpr int kTextPadPieceChars = 8192;
// Where a text's long lines are cut into pieces: the positions (indexes into
// the text) before which a new piece starts. Every piece is at most
// kTextPadPieceChars long; a piece ends after the last blank or tab of its
// last quarter when there is one, so the cut falls where the line would
// wrap anyway. Empty when no line is longer than a piece.
std::vector<qsizetype> TextPadPieceStarts(QStringView text);

// The wire byte of a character of the TextPad's text, or nothing when it
// cannot travel in a character frame (no Windows-1252 byte, or NUL).
std::optional<unsigned char> TextPadWireByte(QChar c);

// A selection as the others' copies hold it, start <= end.
struct TpSelection {
    int start = 0;
    int end = 0;
    bool operator==(const TpSelection&) const = default;
};

// One frame the holder sends so the others' copies follow an edit.
struct TpStep {
    enum Kind { Caret, Selection, Char, Contents } kind = Char;
    int start = 0; // Caret, Selection
    int end = 0;   // Selection
    unsigned char byte = 0;
    bool operator==(const TpStep&) const = default;
};

// What the other participants' copies of the text hold, as far as this
// holder's frames have brought them, and where their selection is. Each
// edit is found by comparing the new text with the copy and sent as a
// selection (or caret) frame followed by characters, a backspace for a
// removal, or, when that would cost more, the whole text.
class TextPadMirror {
public:
    // The copies hold `text`; where their selection is, is not known.
    void Reset(const QString& text);
    const QString& Text() const { return m_text; }
    std::optional<TpSelection> Selection() const { return m_selection; }
    // A caret or selection frame went out.
    void SelectionSent(int start, int end);
    // The frames that bring the copies from Text() to `text`; afterwards
    // Text() is `text`. A Contents step sends the whole of `text`.
    std::vector<TpStep> Follow(const QString& text);

private:
    void Select(std::vector<TpStep>& steps, int start, int end);

    QString m_text;
    std::optional<TpSelection> m_selection;
};
