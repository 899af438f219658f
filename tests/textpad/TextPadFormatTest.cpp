// The TextPad's pure rules: payloads, bodies, file names and filters, and the
// mirror whose frames must bring every other copy to the holder's text.
#include "textpad/TextPadFormat.h"
#include "net/WireText.h"

#include <gtest/gtest.h>
#include <random>

namespace {
// A receiving copy as every client replays the frames: a character replaces
// the selection, a backspace removes it or the character before an empty one,
// a whole text replaces everything.
struct Receiver {
    QString text;
    // Apply keeps 0 <= start <= end <= text.size(), which its remove and replace calls rely on; a
    // test that sets sel directly has to do the same.
    TpSelection sel;

    // whole is read only for a Contents step, which carries no text of its own.
    void Apply(const TpStep& s, const QString& whole) {
        const int len = static_cast<int>(text.size());
        switch (s.kind) {
        case TpStep::Caret:
            sel = {std::clamp(s.start, 0, len), std::clamp(s.start, 0, len)};
            break;
        case TpStep::Selection: {
            // Both ends are clamped before they are ordered, so a reversed or too large pair still
            // selects something valid: in a text of 1 character, 5 and 0 become 0 to 1.
            const int a = std::clamp(s.start, 0, len);
            const int b = std::clamp(s.end, 0, len);
            sel = {std::min(a, b), std::max(a, b)};
            break;
        }
        case TpStep::Char:
            // Byte 8 is the backspace. For an empty selection the start moves back by one, so the
            // same remove serves both cases; at position 0 it removes nothing.
            if (s.byte == 8) {
                if (sel.start == sel.end && sel.start > 0)
                    --sel.start;
                text.remove(sel.start, sel.end - sel.start);
                sel.end = sel.start;
            } else {
                const char c = static_cast<char>(s.byte);
                text.replace(sel.start, sel.end - sel.start, FromWire(std::string_view(&c, 1)));
                // One wire byte becomes one character, so the caret ends one past the old start
                // however long the replaced selection was.
                sel.start = sel.end = sel.start + 1;
            }
            break;
        case TpStep::Contents:
            // The text takes the same trip through the wire encoding as a body that is really
            // sent.
            text = FromWire(ToWire(whole));
            sel = {0, 0};
            break;
        }
    }
};

TpStep Caret(int p) {
    return {TpStep::Caret, p, p, 0};
}
TpStep Sel(int a, int b) {
    return {TpStep::Selection, a, b, 0};
}
TpStep Char(unsigned char c) {
    return {TpStep::Char, 0, 0, c};
}
TpStep Contents() {
    return {TpStep::Contents, 0, 0, 0};
}
} // namespace

TEST(TextPadMirror, EachEditBecomesTheFewestFramesThatReplayIt) {
    struct Case {
        const char* what;
        QString before;
        // With nullopt SelectionSent is not called, so the mirror has to place the caret itself:
        // the first row expects Caret(0) before the letter.
        std::optional<TpSelection> sel;
        QString after;
        std::vector<TpStep> steps;
    };
    const QString longPaste = QString(40, QLatin1Char('x'));
    // The known selection decides the steps. When "abc" becomes "ac", a caret at 2 needs only a
    // backspace, while a caret at 1 has the removed letter after it and needs Sel(1, 2) first.
    const Case cases[] = {
        {"first character, selection unknown", "", std::nullopt, "a", {Caret(0), Char('a')}},
        {"next character at the caret", "a", TpSelection{1, 1}, "ab", {Char('b')}},
        {"Enter is a line feed", "ab", TpSelection{1, 1}, "a\nb", {Char(10)}},
        {"Tab is character 9", "ab", TpSelection{1, 1}, "a\tb", {Char(9)}},
        {"Delete: selection, then backspace", "abc", TpSelection{1, 1}, "ac", {Sel(1, 2), Char(8)}},
        {"Backspace right after the caret", "abc", TpSelection{2, 2}, "ac", {Char(8)}},
        {"typing into a run of the same letter", "aaa", TpSelection{1, 1}, "aaaa", {Char('a')}},
        {"typing over the selection", "abc", TpSelection{0, 3}, "x", {Char('x')}},
        {"caret elsewhere first", "abcd", TpSelection{0, 0}, "abXcd", {Caret(2), Char('X')}},
        {"Windows-1252 letters", "", TpSelection{0, 0}, "\u20ac\u00e9", {Char(0x80), Char(0xE9)}},
        {"a long paste goes as the whole text",
         "ab",
         TpSelection{2, 2},
         "ab" + longPaste,
         {Contents()}},
        {"a NUL cannot travel in a character frame",
         "ab",
         TpSelection{1, 1},
         QString("a") + QChar(0) + "b",
         {Contents()}},
        {"cutting everything", "hello", TpSelection{0, 0}, "", {Sel(0, 5), Char(8)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextPadMirror m;
        m.Reset(c.before);
        if (c.sel)
            m.SelectionSent(c.sel->start, c.sel->end);
        EXPECT_EQ(m.Follow(c.after), c.steps);
        EXPECT_EQ(m.Text(), c.after);
        // Replays the table's own steps, not the mirror's, which proves that the expected steps
        // really lead from before to after.
        Receiver r{c.before, c.sel.value_or(TpSelection{0, 0})};
        for (const TpStep& s : c.steps)
            r.Apply(s, c.after);
        EXPECT_EQ(r.text, c.after);
    }
}

// Whatever the holder does, a copy that replays the frames ends with the
// holder's text, byte for byte, also when its selection was somewhere the
// holder could not know.
TEST(TextPadMirror, RandomEditsKeepEveryCopyEqual) {
    // The fixed seed repeats the same edits in each execution, so the run and edit numbers of a
    // failure can be found again.
    std::mt19937 rng(20261218);
    // The doubled letter makes runs of equal characters likelier, where the two texts alone do not
    // show which one was typed or removed.
    const QString alphabet = QStringLiteral("aab \n\t\u00e9\u20acxyz");
    // Gives 0 to n with both ends included, so n must not be negative and an index needs size() -
    // 1.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n + 1)); };
    for (int run = 0; run < 40; ++run) {
        QString holder;
        TextPadMirror mirror;
        mirror.Reset(holder);
        Receiver r{holder, {0, 0}};
        for (int edit = 0; edit < 60; ++edit) {
            const int len = static_cast<int>(holder.size());
            const int at = pick(len);
            // One edit in five may cut up to the whole rest, the others at most 2 characters. The
            // outer min matters for those near the end: at 9 of 10, a pick of 2 becomes 1.
            const int cut = std::min(pick(4) == 0 ? pick(len - at) : pick(2), len - at);
            QString insert;
            // One insertion in four may reach 60 characters, the others stop at 3, so both typing
            // and long pastes come up.
            for (int k = pick(pick(3) == 0 ? 60 : 3); k > 0; --k)
                insert += alphabet[pick(static_cast<int>(alphabet.size()) - 1)];
            holder.replace(at, cut, insert);
            if (pick(5) == 0) {
                // the holder moved the caret with an arrow key
                const int p = pick(static_cast<int>(holder.size()));
                // The copy still has the text from before this edit, so p can lie past its end and
                // is then clamped.
                r.Apply(Caret(p), holder);
                mirror.SelectionSent(p, p);
            }
            // The reset uses the copy's text, not the holder's, because this round's edit has not
            // been replayed yet. The copy's caret then moves without the mirror being told, so
            // Follow has to place it first.
            if (edit == 30) {
                // the token changed hands: where the copies' selection is, is unknown
                mirror.Reset(r.text);
                r.sel = {pick(static_cast<int>(r.text.size())), 0};
                r.sel.end = r.sel.start;
            }
            for (const TpStep& s : mirror.Follow(holder))
                r.Apply(s, holder);
            // Stops at the first difference, since each later edit builds on this text.
            ASSERT_EQ(ToWire(r.text), ToWire(holder)) << "run " << run << " edit " << edit;
        }
    }
}

TEST(TextPadFormat, CharacterPayloadAndWholeTextBody) {
    // The character sits at offset 4, after the escape, "-A" and a line feed. A payload of only
    // those 4 bytes therefore has no character, and 0xE9 must come back as an unsigned value.
    EXPECT_EQ(TextPadCharByte("\x1b-A\na\n"), 'a');
    EXPECT_EQ(TextPadCharByte("\x1b-A\n\n\n"), '\n') << "a line feed is read at its offset";
    EXPECT_EQ(TextPadCharByte(std::string_view("\x1b-A\n\xe9", 5)), 0xE9);
    EXPECT_FALSE(TextPadCharByte("\x1b-A\n"));
    EXPECT_FALSE(TextPadCharByte("\x1b"));
    EXPECT_FALSE(TextPadCharByte(""));

    // The body's text starts after the first line feed, so later ones belong to it, and a body
    // without one has no text.
    EXPECT_EQ(TextPadContentsLine(5), "5\n");
    EXPECT_EQ(TextPadBodyText("5\nhello"), "hello");
    EXPECT_EQ(TextPadBodyText("99\nhi\nthere"), "hi\nthere") << "the inner length is not read";
    EXPECT_EQ(TextPadBodyText("no newline"), "");
    EXPECT_EQ(TextPadBodyText("\n"), "");
    // The receivers' bound holds the largest text the holder sends, with its line.
    EXPECT_EQ(kMaxTextPadText + TextPadContentsLine(kMaxTextPadText).size(),
              static_cast<std::size_t>(kMaxTextPadBody));
}

TEST(TextPadFormat, FileFiltersNamesAndLineEnds) {
    EXPECT_EQ(TextPadOpenFilter({"txp", "txt"}), "Textpad Files (*.txp);;Text Files (*.txt)");
    EXPECT_EQ(TextPadOpenFilter({"doc"}), "doc Files(*.doc)");
    EXPECT_EQ(TextPadDefaultName("pat", QDate(2026, 3, 7)), "Textpad_pat_3-7-2026");

    struct Case {
        const char* chosen;
        // The index of the chosen filter: 0 writes .txp, 1 writes .txt and 2 keeps the name. The
        // extension starts at the first dot of the last path part, so "pad.a.b" becomes "pad.txt"
        // while the dot in "My.Docs" stays.
        int entry;
        const char* written;
    };
    const Case cases[] = {
        {"/home/pat/pad.old", 0, "/home/pat/pad.txp"},
        {"/home/pat/pad.old", 1, "/home/pat/pad.txt"},
        {"/home/pat/pad.old", 2, "/home/pat/pad.old"},
        {"/home/pat/My.Docs/pad", 0, "/home/pat/My.Docs/pad.txp"},
        {"/home/pat/My.Docs/pad.a.b", 1, "/home/pat/My.Docs/pad.txt"},
        {"pad", 0, "pad.txp"},
        {"/x.y/z", 2, "/x.y/z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        EXPECT_EQ(TextPadSaveName(c.chosen, c.entry), QString(c.written));
    }
    // A carriage return without a line feed is dropped too and makes no break of its own.
    EXPECT_EQ(StripCarriageReturns("a\r\nb\r\n\rc"), "a\nb\nc");
}

TEST(TextPadFormat, OnlyWindows1252CharactersTravel) {
    EXPECT_EQ(TextPadWireByte(QChar('a')), 'a');
    EXPECT_EQ(TextPadWireByte(QChar(0x20AC)), 0x80);
    EXPECT_EQ(TextPadWireByte(QChar(0x00A0)), 0xA0);
    // A typed question mark has to stay distinct from a character that has no byte, so the latter
    // gives no value instead of a substitute.
    EXPECT_EQ(TextPadWireByte(QChar('?')), '?');
    EXPECT_FALSE(TextPadWireByte(QChar(0x03A9))) << "Greek Omega has no byte";
    EXPECT_FALSE(TextPadWireByte(QChar(0)));
}

TEST(TextPadFormat, LongLinesAreCutIntoPiecesWhereTheyWouldWrap) {
    // The results are the starts of the second and later pieces, so a line of exactly n characters
    // gives none.
    const int n = kTextPadPieceChars;
    EXPECT_TRUE(TextPadPieceStarts(QString(n, 'a')).empty());
    EXPECT_TRUE(TextPadPieceStarts(QString(n, 'a') + "\n" + QString(n, 'b')).empty())
        << "every line fits";
    EXPECT_EQ(TextPadPieceStarts(QString(n + 1, 'a')), std::vector<qsizetype>{n})
        << "no blank: cut at the piece's length";
    // The end of the text, 3 * n, starts no piece and is not listed.
    EXPECT_EQ(TextPadPieceStarts(QString(3 * n, 'a')), (std::vector<qsizetype>{n, 2 * n}));
    // After the last blank of the piece's last quarter, not before it.
    QString words = QString(n - 10, 'a') + " " + QString(n, 'b');
    // The blank is at n - 10 and the next piece starts right after it. The n letters left fill
    // exactly one piece, so no second cut follows.
    EXPECT_EQ(TextPadPieceStarts(words), std::vector<qsizetype>{n - 9});
    QString early = QString(10, 'a') + " " + QString(n, 'b');
    // The blank at 10 comes too early to count, so the cut falls at n and leaves 11 characters.
    EXPECT_EQ(TextPadPieceStarts(early), std::vector<qsizetype>{n});
    // Positions count in the whole text, lines before included.
    EXPECT_EQ(TextPadPieceStarts("x\n" + QString(n + 5, 'a') + "\ny"), std::vector<qsizetype>{2 + n});
}
