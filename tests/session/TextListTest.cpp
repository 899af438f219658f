// The client's list type: order, exact removal, taking the oldest.
#include "session/TextList.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {
// Checks the list in two ways: fixed cases with known results, then a long pseudo-random run
// against a plain vector that serves as the model. Entries copies the list from head to tail, so
// one comparison covers both order and contents. In the random run each operation is applied to
// list and model alike, their results are compared, and the whole contents are compared after
// every step.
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
    // Each push goes to the head, so the list reads pat, Pat, pat, x, and removing "pat" once must
    // leave Pat, pat, x.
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
    // Short-circuiting removes one entry per round; the loop ends only when all three texts are
    // gone.
    while (l.RemoveText("pat") || l.RemoveText("Pat") || l.RemoveText("x")) {
    }
    EXPECT_TRUE(l.Empty());
}

// Removal by key gives what a walk from the head gives, whether the list is
// indexed or not, through every other operation that changes the list, and in
// copies (whose index must point into their own entries).
TEST(TextList, RemovalByKeyMatchesAWalkFromTheHead) {
    auto keyOf = [](const std::string& e) { return e.substr(0, e.find('\n')); };
    for (bool indexed : {false, true}) {
        TextList list;
        std::vector<std::string> model; // head first
        if (indexed)
            list.IndexByKey();
        // The keys differ only in case (kim, Kim) or by a prefix (ki), so a loose comparison would
        // remove the wrong entry.
        const char* keys[] = {"kim", "lee", "Kim", "ki"};
        // Seeded anew for each pass, so both passes run the same operations and a failing step can
        // be repeated.
        std::uint32_t seed = 7;
        auto next = [&](std::uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            // The high bits are used because the low bits of such a generator repeat quickly.
            return (seed >> 16) % n;
        };
        for (int step = 0; step < 600; ++step) {
            const std::string key = keys[next(4)];
            // Four keys with three numbers give just 12 texts, so duplicates of keys and of whole
            // texts are frequent.
            const std::string text = key + "\n" + std::to_string(next(3)) + "\n";
            switch (next(8)) {
            case 0:
            case 1:
            case 2:
                list.PushFront(text);
                model.insert(model.begin(), text);
                break;
            case 3: {
                auto it = std::find_if(model.begin(), model.end(),
                                       [&](const std::string& e) { return keyOf(e) == key; });
                EXPECT_EQ(list.RemoveFirstWithKey(key), it != model.end());
                if (it != model.end())
                    model.erase(it);
                break;
            }
            case 4: {
                const auto before = model.size();
                std::erase_if(model, [&](const std::string& e) { return keyOf(e) == key; });
                EXPECT_EQ(list.RemoveAllWithKey(key), before - model.size());
                break;
            }
            case 5: {
                auto it = std::find(model.begin(), model.end(), text);
                EXPECT_EQ(list.RemoveText(text), it != model.end());
                if (it != model.end())
                    model.erase(it);
                break;
            }
            case 6: {
                std::string last;
                EXPECT_EQ(list.PopLast(last), !model.empty());
                if (!model.empty()) {
                    EXPECT_EQ(last, model.back());
                    model.pop_back();
                }
                break;
            }
            default: {
                // A copy replaces the list: its index must be its own.
                TextList copy(list);
                // Destroys the original entries while the copy lives on; the copy itself dies at
                // the end of this case, so an index pointing into either would be left dangling.
                list = TextList();
                list = copy;
                if (indexed)
                    list.IndexByKey();
                break;
            }
            }
            // Stops at the first difference, as later steps would only repeat it.
            ASSERT_EQ(Entries(list), model) << "step " << step << (indexed ? ", indexed" : "");
        }
        // A walk by a predicate keeps the index right too.
        list.RemoveIf([](const std::string& e) { return e.back() == '\n' && e[0] == 'l'; });
        std::erase_if(model, [](const std::string& e) { return e[0] == 'l'; });
        EXPECT_EQ(list.RemoveAllWithKey("kim"),
                  static_cast<std::size_t>(
                      std::count_if(model.begin(), model.end(),
                                    [&](const std::string& e) { return keyOf(e) == "kim"; })));
    }
}
