// Directory records: kinds, group numbers, short records and the row and
// roster texts built from them.
#include "login/DirectoryEntry.h"

#include <gtest/gtest.h>

TEST(DirectoryEntry, KindAndGroupNumber) {
    const struct {
        const char* label;
        bool isGroup;
        int number;
    } cases[] = {
        {"Group #12", true, 12}, // the usual label: one character is skipped
        {"Group 12", true, 2},
        {"Group #7", true, 7},
        {"Group 1x", true, 0}, // the number starts at index 7
        {"Group 7", true, 0},  // too short to hold a number
        {"Group", true, 0},    // no space: the whole label is the word
        {"Group  42 extra", true, 42},
        {"Groupie 5", false, 0}, // case and whole word matter
        {"group 55", false, 0},
        {"Grouper", false, 0},
        {"pat", false, 0},
        {"Group x-3", true, -3},
    };
    for (const auto& c : cases) {
        auto e = ParseDirectoryEntry(std::string(c.label) + "\nf2\nf3\nloc\nsubj\nstat\n4\nf8\n");
        ASSERT_TRUE(e) << c.label;
        EXPECT_EQ(e->isGroup, c.isGroup) << c.label;
        EXPECT_EQ(e->groupNumber, c.number) << c.label;
    }
}

TEST(DirectoryEntry, FieldsAndShortRecords) {
    auto full = ParseDirectoryEntry("kim\nf2\nf3\nLibrary\nMath\nBusy\n12\nf8\n");
    ASSERT_TRUE(full);
    EXPECT_EQ(MemberRow(*full), "kim\tBusy\tLibrary");
    EXPECT_EQ(full->group, 12);
    EXPECT_EQ(full->subject, "Math");

    // Fewer than eight fields: what is missing reads as empty, the group as 0.
    auto shortOne = ParseDirectoryEntry("kim\nf2\nf3\nLibrary\n");
    ASSERT_TRUE(shortOne);
    EXPECT_EQ(MemberRow(*shortOne), "kim\t\tLibrary");
    EXPECT_EQ(shortOne->group, 0);
    auto nameOnly = ParseDirectoryEntry("kim");
    ASSERT_TRUE(nameOnly);
    EXPECT_EQ(MemberRow(*nameOnly), "kim\t\t");

    auto group = ParseDirectoryEntry("Group 7\nf2\nf3\nloc\nOptics\n");
    ASSERT_TRUE(group);
    EXPECT_EQ(GroupRow(*group), "0\tOptics");
    auto group12 = ParseDirectoryEntry("Group #12\n");
    EXPECT_EQ(GroupRow(*group12), "12\t");

    // Not a number in the group field reads as 0; empty records give nothing.
    EXPECT_EQ(ParseDirectoryEntry("kim\n2\n3\n4\n5\n6\nlots\n8\n")->group, 0);
    EXPECT_FALSE(ParseDirectoryEntry(""));
    EXPECT_FALSE(ParseDirectoryEntry("\n\n\n"));
}

TEST(DirectoryEntry, RosterEntriesAndColumns) {
    EXPECT_EQ(RosterEntry("kim", 3), "kim\n3\n");
    EXPECT_EQ(RosterName("kim\n3\n"), "kim");
    EXPECT_EQ(RosterGroup("kim\n3\n"), 3);
    EXPECT_EQ(RosterGroup("kim"), 0);
    EXPECT_EQ(FirstColumn("12\tOptics"), "12");
    EXPECT_EQ(FirstColumn("no tab"), "no tab");
    EXPECT_EQ(FirstColumn("\tx"), "");
}
