// Texts of stored messages: list entries and their count suffix, rows, the
// fields of a message being sent, strict numbers and attachment store names.
#include "messages/MessageFormat.h"

#include <gtest/gtest.h>
#include <set>

// Each entry takes two routes that must agree: ParseMessageEntry followed by FormatMessageRow, and
// MessageRowOfEntry in one step. A change to one parser has to be made in the other too.
TEST(MessageEntryParse, CountsComeFromTheSuffixOrFromTheLastThreeFields) {
    struct Case {
        const char* what;
        const char* text;
        const char* subject;
        // Suffix order: whiteboards come first and sounds second, as in the subjects the window
        // tests send.
        std::int32_t counts[3];
        const char* row;
    };
    // The suffix and fields 7 to 9 disagree wherever both are present, so reading the wrong source
    // shows. In "A~B~1_2_3_" the cut leaves "B~1", "2" and "3", which read as 0, 2 and 3.
    const Case cases[] = {
        {"suffix wins over fields 7 to 9",
         "12\namy\nkim\nLab~1_0_2_\nx\ny\n0\n0\n3\n",
         "Lab",
         {1, 0, 2},
         "12\tamy\tkim\tLab\t1\t0\t2"},
        {"no suffix",
         "3\namy\nkim\nPlain\nx\ny\n4\n5\n6\n",
         "Plain",
         {4, 5, 6},
         "3\tamy\tkim\tPlain\t4\t5\t6"},
        {"fewer than three numbers is no suffix",
         "3\namy\nkim\nLab~1_0\nx\ny\n0\n0\n3\n",
         "Lab~1_0",
         {0, 0, 3},
         "3\tamy\tkim\tLab~1_0\t0\t0\t3"},
        {"a leading ~ does not start a suffix",
         "3\namy\nkim\n~1_1_1_\nx\ny\n0\n0\n2\n",
         "~1_1_1_",
         {0, 0, 2},
         "3\tamy\tkim\t~1_1_1_\t0\t0\t2"},
        {"a later ~ after a leading one does",
         "3\namy\nkim\n~a~0_1_0_\nx\ny\n0\n0\n1\n",
         "~a",
         {0, 1, 0},
         "3\tamy\tkim\t~a\t0\t1\t0"},
        {"the first ~ cuts; a number without digits reads as 0",
         "3\namy\nkim\nA~B~1_2_3_\nx\ny\n0\n0\n6\n",
         "A",
         {0, 2, 3},
         "3\tamy\tkim\tA\t0\t2\t3"},
        {"fewer than nine fields", "9\namy\nkim\n", "", {0, 0, 0}, "9\tamy\tkim\t\t0\t0\t0"},
        {"nothing at all", "", "", {0, 0, 0}, "0\t\t\t\t0\t0\t0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageEntry e = ParseMessageEntry(c.text);
        EXPECT_EQ(e.subject, c.subject);
        EXPECT_EQ(e.counts[0], c.counts[0]);
        EXPECT_EQ(e.counts[1], c.counts[1]);
        EXPECT_EQ(e.counts[2], c.counts[2]);
        EXPECT_EQ(FormatMessageRow(e), c.row);
        // No case expects -1, so a number left unset fails.
        std::int32_t number = -1;
        // The old text must be replaced; appending to it would break the comparison.
        std::string row = "left from the previous row";
        std::string_view date;
        MessageRowOfEntry(c.text, row, number, date);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(date, e.date);
        EXPECT_EQ(number, e.number);
    }
}

TEST(MessageEntryParse, RowsStopAt255CharactersWithTheNumberKept) {
    // Uncut, the row would be 3 + 200 + 1 + 200 + 1 + 4 + 6 = 415 characters, so the limit falls
    // inside the second long name.
    const std::string text =
        "77\n" + std::string(200, 'r') + "\n" + std::string(200, 's') + "\nSubj\nx\ny\n1\n2\n3\n";
    std::string row = FormatMessageRow(ParseMessageEntry(text));
    EXPECT_EQ(row.size(), kMaxMessageRow);
    EXPECT_EQ(row.substr(0, 3), "77\t");
    std::int32_t number = 0;
    std::string direct;
    std::string_view date;
    MessageRowOfEntry(text, direct, number, date);
    // The date is field 5 of the entry and has no column in the row, so cutting the row must not
    // lose it.
    EXPECT_EQ(date, "x");
    EXPECT_EQ(direct, row);
}

TEST(SendFields, RecipientsSubjectAndOneLineFields) {
    TextList recipients;
    // A "[" in first place starts no remark, so "[odd" stays whole. The blank before a remark is
    // kept: "bob [away]" gives "bob ".
    for (const char* r : {"amy", "bob [away]", "[odd", "", "cat"})
        recipients.PushFront(r);
    // Newest first, remarks after "[" dropped, empty parts skipped.
    EXPECT_EQ(JoinRecipients(recipients), "cat,[odd,bob ,amy");
    TextList none;
    none.PushFront("");
    EXPECT_EQ(JoinRecipients(none), "");

    EXPECT_EQ(SubjectWithSuffix("Lab", 1, 0, 2), "Lab~1_0_2_");
    // Whatever follows the first "~" past the start is replaced, so suffixes do not pile up.
    EXPECT_EQ(SubjectWithSuffix("Lab~old~x", 0, 0, 0), "Lab~0_0_0_");
    // A leading "~" belongs to the subject, the same rule the parser follows.
    EXPECT_EQ(SubjectWithSuffix("~odd", 0, 1, 0), "~odd~0_1_0_");
    // The explicit length 7 carries the NUL into the string; without it the text would end after
    // "c".
    EXPECT_EQ(OneLineField(std::string("a\nb\rc\0d", 7)), "a b c d");
}

TEST(SendFields, StrictNumbersRefuseWhatCannotBeTrusted) {
    struct Case {
        const char* text;
        // The limit is inclusive: 2147483647 passes as its own maximum, while 101 fails against
        // 100.
        std::int32_t max;
        // An empty optional keeps a refusal apart from a valid 0.
        std::optional<std::int32_t> want;
    };
    const Case cases[] = {
        {"0", 10, 0},
        {"  42", 100, 42},
        {"12abc", 100, std::nullopt},
        {"-1", 100, std::nullopt},
        {"", 100, std::nullopt},
        {"abc", 100, std::nullopt},
        {"101", 100, std::nullopt},
        {"99999999999", 2147483647, std::nullopt},
        {"2147483647", 2147483647, 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseBoundedNumber(c.text, c.max), c.want);
    }
}

TEST(AttachmentNames, StoreNamesStayInsideTheStoreAndNeverCollide) {
    // "notes.txt" finds itself and "notes(2).txt" taken, so it gets 3. "voice.au" stays free
    // beside "voice.wav": playback names clash only when one side is the ".au.gsm" sound.
    std::set<std::string> used = {"notes.txt", "hi.au.gsm", "notes(2).txt", "voice.wav",
                                  "memo.au"};
    auto taken = [&](const std::string& n) { return used.count(n) > 0; };
    // With nothing taken, these cases show the cleaning and cutting of names alone.
    auto none = [](const std::string&) { return false; };
    struct Case {
        std::string in;
        bool collide;
        std::string out;
    };
    // One character over the limit of 79. With ".au.gsm" added, the stem gives way and the ending
    // survives: 72 + 7 = 79.
    const std::string long80(80, 'n');
    const Case cases[] = {
        {"report.pdf", true, "report.pdf"},
        {"notes.txt", true, "notes(3).txt"},
        {"hi.au.gsm", true, "hi(2).au.gsm"},
        // A sound's playback files belong to it: "<n>.au.gsm", "<n>.au" and
        // "<n>.wav" are taken together.
        {"hi.wav", true, "hi(2).wav"},
        {"hi.au", true, "hi(2).au"},
        {"voice.au.gsm", true, "voice(2).au.gsm"},
        {"memo.au.gsm", true, "memo(2).au.gsm"},
        {"voice.au", true, "voice.au"},
        {"../x", false, ".._x"},
        {"a/b", false, "a_b"},
        {"", false, "attachment"},
        {"..", false, "attachment"},
        {std::string("a\0b", 3), false, "a_b"},
        {"two\nlines\r.txt", false, "two_lines_.txt"},
        {long80, false, std::string(79, 'n')},
        {long80 + ".au.gsm", false, std::string(72, 'n') + ".au.gsm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The two lambdas have different types, so both are wrapped in std::function to give the
        // conditional one common type.
        std::string got =
            AttachmentStoreName(c.in, c.collide ? std::function(taken) : std::function(none));
        EXPECT_EQ(got, c.out);
        EXPECT_LE(got.size(), 79u);
        EXPECT_EQ(got.find('/'), std::string::npos);
    }
}
