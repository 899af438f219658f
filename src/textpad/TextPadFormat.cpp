// TextPad rules without widgets.
#include "textpad/TextPadFormat.h"

#include "net/WireText.h"

#include <algorithm>

namespace {
// Bytes on the wire of one character frame: opcode, marker, newline,
// character, newline, NUL.
constexpr std::size_t kCharFrameBytes = 8;
// Bytes of an OP_TP_CONTENTS frame and its length line on top of the text.
constexpr std::size_t kContentsOverhead = 32;
// The byte that ApplyChar takes as an erase of the selection or of the character before the caret.
constexpr unsigned char kBackspace = 8;
} // namespace

std::optional<unsigned char> TextPadCharByte(std::string_view payload) {
    // A payload that ends at or before the offset holds no character; the test also keeps the
    // index below in range.
    if (payload.size() <= kTpCharOffset)
        return std::nullopt;
    return static_cast<unsigned char>(payload[kTpCharOffset]);
}

std::string TextPadContentsLine(std::size_t textBytes) {
    return std::to_string(textBytes) + "\n";
}

std::string_view TextPadBodyText(std::string_view body) {
    // Only the first line feed counts, as it ends the length line: "5\nhello" gives "hello". The
    // number itself is not compared with the text, and a body without a line feed gives an empty
    // text.
    const std::size_t nl = body.find('\n');
    if (nl == std::string_view::npos)
        return std::string_view();
    return body.substr(nl + 1);
}

std::vector<qsizetype> TextPadPieceStarts(QStringView text) {
    std::vector<qsizetype> starts;
    const qsizetype size = text.size();
    qsizetype lineStart = 0;
    while (lineStart < size) {
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0)
            lineEnd = size;
        // A line of exactly kTextPadPieceChars stays whole. The starts are offsets in the whole
        // text and come out ascending, which both callers rely on.
        for (qsizetype piece = lineStart; lineEnd - piece > kTextPadPieceChars;) {
            qsizetype cut = piece + kTextPadPieceChars;
            // Looks for a blank in the last quarter of the piece and cuts behind it, so words stay
            // together. Were a piece 100 characters, a blank at index 90 would give a cut at 91;
            // with none from 75 to 99 the cut stays at 100.
            for (qsizetype i = cut; i > piece + kTextPadPieceChars * 3 / 4; --i) {
                const QChar c = text[i - 1];
                if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
                    cut = i;
                    break;
                }
            }
            starts.push_back(cut);
            piece = cut;
        }
        lineStart = lineEnd + 1;
    }
    return starts;
}

QString TextPadOpenFilter(const QStringList& extensions) {
    QStringList entries;
    for (const QString& ext : extensions) {
        if (ext == QLatin1String("txp"))
            entries << QStringLiteral("Textpad Files (*.txp)");
        else if (ext == QLatin1String("txt"))
            entries << QStringLiteral("Text Files (*.txt)");
        else
            entries << QStringLiteral("%1 Files(*.%1)").arg(ext);
    }
    // Two semicolons separate the entries of a Qt file dialog's filter, and they keep the order of
    // `extensions`.
    return entries.join(QStringLiteral(";;"));
}

// "*.*" means every file; here that pattern is "*", or names without a dot
// could not be picked.
QString TextPadSaveFilter() {
    // The order matters: TextPadSaveName takes entry 0 for .txp and entry 1 for .txt.
    return QStringLiteral("TextPad File (*.txp);;Plain Text File (*.txt);;Any File (*)");
}

QString TextPadDefaultName(const QString& user, QDate date) {
    // Numbers are not padded: month 3 and day 5 give "3-5" before the year.
    return QStringLiteral("Textpad_%1_%2-%3-%4")
        .arg(user)
        .arg(date.month())
        .arg(date.day())
        .arg(date.year());
}

QString TextPadSaveName(const QString& chosen, int filterEntry) {
    if (filterEntry != 0 && filterEntry != 1)
        return chosen;
    // Only the file-name part is cut: a dot in a folder's name stays.
    const qsizetype slash = chosen.lastIndexOf(QLatin1Char('/'));
    // Without a slash lastIndexOf gives -1, so the name starts at 0.
    const qsizetype nameStart = slash + 1;
    // The first dot of the name counts, not the last: "dir.x/notes.old.txt" with entry 0 becomes
    // "dir.x/notes.txp".
    const qsizetype dot = chosen.indexOf(QLatin1Char('.'), nameStart);
    const QString stem = dot < 0 ? chosen : chosen.left(dot);
    return stem + (filterEntry == 0 ? QStringLiteral(".txp") : QStringLiteral(".txt"));
}

std::string StripCarriageReturns(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Drops lone carriage returns as well as those before a line feed; "a\r\nb" becomes "a\nb".
    for (char c : bytes)
        if (c != '\r')
            out.push_back(c);
    return out;
}

std::optional<unsigned char> TextPadWireByte(QChar c) {
    const char16_t u = c.unicode();
    // A character frame ends with NUL, so NUL cannot be its character.
    if (u == 0)
        return std::nullopt;
    // In these ranges the byte equals the code point. The rest, 0x80 to 0x9F included, has to go
    // through ToWire.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<unsigned char>(u);
    const std::string b = ToWire(QString(c));
    // A "?" here means that the character was replaced, because a real one has already returned
    // above.
    if (b.size() != 1 || b[0] == '?')
        return std::nullopt;
    return static_cast<unsigned char>(b[0]);
}

void TextPadMirror::Reset(const QString& text) {
    m_text = text;
    // Unset means that the others' selection is not known, so the next edit has to state its
    // place.
    m_selection.reset();
}

void TextPadMirror::SelectionSent(int start, int end) {
    // Stored in ascending order, the form in which Select and Follow compare it.
    m_selection = TpSelection{std::min(start, end), std::max(start, end)};
}

void TextPadMirror::Select(std::vector<TpStep>& steps, int start, int end) {
    // No frame is needed when the others' selection is already the wanted one. An unset selection
    // equals none, so then a step is added.
    if (m_selection == TpSelection{start, end})
        return;
    if (start == end)
        steps.push_back({TpStep::Caret, start, start, 0});
    else
        steps.push_back({TpStep::Selection, start, end, 0});
    m_selection = TpSelection{start, end};
}

std::vector<TpStep> TextPadMirror::Follow(const QString& text) {
    std::vector<TpStep> steps;
    const QString& old = m_text;
    if (old == text)
        return steps;
    const int oldLen = static_cast<int>(old.size());
    const int newLen = static_cast<int>(text.size());
    const int common = std::min(oldLen, newLen);
    // Prefix and suffix are counted independently and may overlap. For "abcd" to "aXd" both are 1,
    // so 2 characters from position 1 are replaced by 1.
    int prefix = 0;
    while (prefix < common && old[prefix] == text[prefix])
        ++prefix;
    int suffix = 0;
    while (suffix < common && old[oldLen - 1 - suffix] == text[newLen - 1 - suffix])
        ++suffix;

    int start = prefix;
    int removed = 0;
    int added = 0;
    if (prefix + suffix >= common) {
        // A pure insertion or removal whose place is ambiguous (a run of the
        // same characters): any start in [low, prefix] gives the same text;
        // take the one that needs no selection frame when there is one.
        removed = oldLen - common;
        added = newLen - common;
        // For "aa" to "aaa" prefix and suffix are both 2, so low is 0 and the new "a" may go in at
        // 0, 1 or 2.
        const int low = common - std::min(suffix, common);
        std::vector<int> wanted;
        if (m_selection) {
            const TpSelection sel = *m_selection;
            // In order of preference: a selection that covers just what goes, then a caret right
            // behind it, then a caret at the place itself. If none fits, the start stays at the
            // prefix.
            if (removed > 0 && sel.end - sel.start == removed)
                wanted.push_back(sel.start);
            if (removed > 0 && sel.start == sel.end)
                wanted.push_back(sel.start - removed);
            if (sel.start == sel.end)
                wanted.push_back(sel.start);
        }
        for (int w : wanted) {
            if (w >= low && w <= prefix) {
                start = w;
                break;
            }
        }
    } else {
        removed = oldLen - prefix - suffix;
        added = newLen - prefix - suffix;
    }
    const QString inserted = text.mid(start, added);

    // Sends the whole text when that takes fewer bytes than the character frames. For a new text
    // of 100 characters, 17 added ones cost 136 bytes against 132, so the whole goes; 16 cost 128
    // and go one by one.
    bool wholeText = static_cast<std::size_t>(added) * kCharFrameBytes >
                         static_cast<std::size_t>(newLen) + kContentsOverhead &&
                     newLen <= kMaxTextPadText;
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<std::size_t>(added));
    for (QChar c : inserted) {
        std::optional<unsigned char> b = c == QLatin1Char('\n') ? 10 : TextPadWireByte(c);
        if (!b) {
            wholeText = true; // a character frame cannot carry it
            break;
        }
        bytes.push_back(*b);
    }
    // `old` refers to m_text, so from here on it no longer holds the former text.
    m_text = text;
    if (wholeText) {
        m_selection.reset();
        steps.push_back({TpStep::Contents, 0, 0, 0});
        return steps;
    }
    if (added == 0) {
        // A removal: the range selected, then a backspace (a single
        // character right before an empty selection needs no frame first).
        const bool backspaceOnly = removed == 1 && m_selection == TpSelection{start + 1, start + 1};
        // With the caret at 5 and the character at 4 gone, start is 4 and the backspace alone does
        // it.
        if (!backspaceOnly)
            Select(steps, start, start + removed);
        steps.push_back({TpStep::Char, 0, 0, kBackspace});
        m_selection = TpSelection{start, start};
        return steps;
    }
    // For a pure insertion this is a caret; for a replacement it is a selection that the first
    // character overwrites.
    Select(steps, start, start + removed);
    for (unsigned char b : bytes)
        steps.push_back({TpStep::Char, 0, 0, b});
    // The caret now stands behind the inserted text, so typing on needs just one character step at
    // a time.
    m_selection = TpSelection{start + added, start + added};
    return steps;
}
