// The client's list type: order, exact removal, taking the oldest.
#include "session/TextList.h"

#include <gtest/gtest.h>
#include <vector>

namespace {
std::vector<std::string> Entries(const TextList& l) {
    return {l.begin(), l.end()};
}
} // namespace

TEST(TextList, NewestFirstOldestTakenFirst) {
    TextList l;
    for (const char* t : {"a", "b", "c"})
        l.PushFront(t);
    EXPECT_EQ(Entries(l), (std::vector<std::string>{"c", "b", "a"}));
    std::string out;
    ASSERT_TRUE(l.PopLast(out));
    EXPECT_EQ(out, "a");
    TextList copy;
    copy.CopyFrom(l);
    EXPECT_EQ(Entries(copy), (std::vector<std::string>{"c", "b"}));
    l.Clear();
    EXPECT_TRUE(l.Empty());
    EXPECT_FALSE(l.PopLast(out));
    EXPECT_EQ(Entries(copy).size(), 2u) << "a copy is independent";
}

TEST(TextList, RemoveTextIsExactAndTakesOnlyTheEntryNearestTheHead) {
    TextList l;
    for (const char* t : {"x", "pat", "Pat", "pat"})
        l.PushFront(t);
    EXPECT_FALSE(l.RemoveText("pa"));
    EXPECT_FALSE(l.RemoveText("PAT"));
    EXPECT_EQ(l.Size(), 4u);
    EXPECT_TRUE(l.RemoveText("pat"));
    EXPECT_EQ(Entries(l), (std::vector<std::string>{"Pat", "pat", "x"}));
    // Entries are held whole, however long.
    std::string longText(300, 'n');
    l.PushFront(longText);
    EXPECT_EQ(*l.begin(), longText);
    EXPECT_TRUE(l.RemoveText(longText));
    while (l.RemoveText("pat") || l.RemoveText("Pat") || l.RemoveText("x")) {
    }
    EXPECT_TRUE(l.Empty());
}
