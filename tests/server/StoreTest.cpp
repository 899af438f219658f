// The store interface, the same cases on both engines: SQLite in a data
// directory and PostgreSQL in a throw-away cluster (skipped, with a message,
// only when PostgreSQL is not installed).
#include "PgCluster.h"
#include "WireClient.h"

#include "server/PgStore.h"
#include "server/StoreEngine.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The static is built on the first call and lives until the process ends, so the PostgreSQL cases
// of one run share a cluster and are kept apart by a database each. SetUp asks for it only when
// Pg() is true, so a SQLite case never starts one.
PgCluster& Cluster() {
    static PgCluster cluster;
    return cluster;
}

std::string WritePart(const std::string& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name + ".part";
    // The stream is a temporary that ends with this statement, so the bytes are flushed and the
    // file closed before the path is handed to a store. Opening truncates, which lets a loop use
    // the same name again.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Binary mode and iterators keep NULs and line ends as they are. A file that cannot be opened
// reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The parameter is the engine's name. Each case gets its own directory and, on PostgreSQL, its own
// database, so counts and usage start from zero.
class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        m_dir = MakeTempDir();
        if (Pg()) {
            // Only a missing installation skips. A cluster that is installed but does not start
            // fails the case, and in both outcomes gtest does not run the test body.
            if (!Cluster().Available())
                GTEST_SKIP() << PgCluster::MissingMessage();
            ASSERT_TRUE(Cluster().Started()) << Cluster().Error();
            static int n = 0;
            // The process id and the counter together keep two cases from sharing a database, also
            // when several test processes run side by side.
            m_db = "store_" + std::to_string(getpid()) + "_" + std::to_string(++n);
            ASSERT_TRUE(Cluster().CreateDatabase(m_db));
        }
        m_store = Open();
        ASSERT_TRUE(m_store);
    }
    bool Pg() const { return GetParam() == "postgresql"; }
    // Uses the case's own m_dir and m_db, so a second call within a case opens the same data
    // again. Returns null when the engine reported an error, which callers must check before use.
    std::unique_ptr<StoreEngine> Open() {
        ServerConfig cfg;
        if (Pg()) {
            cfg.store = ServerConfig::StoreKind::Postgresql;
            cfg.database = Cluster().ConnInfo(m_db);
        }
        auto s = MakeStoreEngine(cfg);
        std::string error;
        EXPECT_TRUE(s->Open(m_dir + "/data", error)) << error;
        // The move has to be spelled out: a local inside a conditional expression is not moved
        // implicitly, and a unique_ptr cannot be copied.
        return error.empty() ? std::move(s) : nullptr;
    }
    // The recipients text is only a field of the message. Delivery follows the separate name list
    // given to Add, and some cases pass a list shorter than this text.
    StoredMessage Msg(const std::string& subject, const std::string& body,
                      const std::string& recipients = "bob,carol") {
        StoredMessage m;
        m.className = "Physics";
        m.sender = "alice";
        m.recipients = recipients;
        m.subject = subject;
        m.date = "1/2/2027";
        m.body = body;
        return m;
    }
    // Commits under epoch 0, in cases that insert no placement row. The parts go in by reference
    // because the store empties the vector. The result is the message number, or 0 when the commit
    // failed.
    std::int64_t Add(const StoredMessage& m, std::vector<std::string> to,
                     std::vector<IncomingAttachment>& parts) {
        std::string why;
        return m_store->Add(m, to, parts, 0, why);
    }
    std::int64_t Add(const StoredMessage& m, std::vector<std::string> to) {
        std::vector<IncomingAttachment> none;
        return Add(m, to, none);
    }
    std::string m_dir, m_db;
    std::unique_ptr<StoreEngine> m_store;
};

// Bodies, names and subjects as a client sent them (NULs, bytes that are no
// valid UTF-8), attachments larger than one chunk, in their kind order.
TEST_P(StoreTest, WhatIsReadBackIsWhatWasCommittedByteForByte) {
    // The explicit length carries the body past its inner NUL. The literal has 14 characters (4 +
    // 2 + 1 + 2 + 1 + 4), so 15 also takes in the terminating NUL and the body ends in one too.
    const std::string body = std::string("line\r\n\0\xff\xfe tail", 15);
    // Two full chunks and a partial third, so a fault in joining chunks or in the last short one
    // would show.
    const std::string big = PatternBytes(PgStore::kChunk * 2 + 12345, 7);
    const std::string small = PatternBytes(100, 3);
    // Handed over as kinds 3, 1, 3 and expected back as 1, 3, 3: "board" moves to the front while
    // "notes" stays ahead of "empty".
    std::vector<IncomingAttachment> parts = {
        {3, "notes \xe9t\xe9.txt", std::int64_t(big.size()),
         WritePart(m_store->IncomingDir(), "a", big)},
        {1, "board", std::int64_t(small.size()), WritePart(m_store->IncomingDir(), "b", small)},
        {3, "empty", 0, WritePart(m_store->IncomingDir(), "c", "")},
    };
    auto m = Msg("caf\xe9~1_0_2_", body);
    const auto id = Add(m, {"bob", "carol"}, parts);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(parts.empty());

    const auto list = m_store->List("Physics", "bob");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id);
    EXPECT_EQ(list[0].subject, m.subject);
    ASSERT_EQ(list[0].attachments.size(), 3u);

    StoredMessage r;
    ASSERT_TRUE(m_store->Read("Physics", "carol", id, r));
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.sender, "alice");
    EXPECT_EQ(r.recipients, "bob,carol");
    EXPECT_EQ(r.subject, m.subject);
    ASSERT_EQ(r.attachments.size(), 3u);
    EXPECT_EQ(r.attachments[0].kind, 1); // whiteboards first, then files in their order
    EXPECT_EQ(ReadAll(r.attachments[0].path), small);
    EXPECT_EQ(r.attachments[1].name, "notes \xe9t\xe9.txt");
    EXPECT_EQ(r.attachments[1].size, std::int64_t(big.size()));
    EXPECT_EQ(ReadAll(r.attachments[1].path), big);
    EXPECT_EQ(r.attachments[2].size, 0);
    EXPECT_EQ(ReadAll(r.attachments[2].path), "");
    // The part files are gone: the store holds the bytes now.
    for (const auto& p : {"a", "b", "c"})
        EXPECT_NE(access((m_store->IncomingDir() + "/" + p + ".part").c_str(), F_OK), 0);
    // And a store opened again has them all.
    m_store.reset();
    // The first store is destroyed before this one opens the same place, so what is read below can
    // only come from what was kept on disk or in the database.
    m_store = Open();
    StoredMessage again;
    ASSERT_TRUE(m_store->Read("Physics", "bob", id, again));
    EXPECT_EQ(ReadAll(again.attachments[1].path), big);
    EXPECT_EQ(again.body, body);
}

TEST_P(StoreTest, OnlyRecipientsInTheClassSeeReadAndDeleteAndTheLastDeleteRemovesIt) {
    const auto id = Add(Msg("s", "b"), {"bob", "carol"});
    ASSERT_GT(id, 0);
    StoredMessage r;
    struct Case {
        const char* cls;
        const char* user;
        bool sees;
    } cases[] = {{"Physics", "bob", true},  {"Physics", "carol", true},
                 {"Physics", "alice", false}, {"Art", "bob", false},
                 {"Physics", "dave", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + c.user);
        EXPECT_EQ(m_store->Read(c.cls, c.user, id, r), c.sees);
        EXPECT_EQ(m_store->List(c.cls, c.user).size(), c.sees ? 1u : 0u);
    }
    EXPECT_FALSE(m_store->Remove("Physics", "alice", id, 0));
    EXPECT_FALSE(m_store->Remove("Art", "bob", id, 0));
    EXPECT_TRUE(m_store->Remove("Physics", "bob", id, 0));
    EXPECT_FALSE(m_store->Remove("Physics", "bob", id, 0)); // not in bob's list any more
    EXPECT_TRUE(m_store->List("Physics", "bob").empty());
    EXPECT_TRUE(m_store->Read("Physics", "carol", id, r));
    std::int64_t n = 0, bytes = 0;
    // One recipient's delete takes nothing off the sender's usage: the message counts until carol,
    // the last to hold it, removes it too.
    m_store->SenderUsage("alice", n, bytes);
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(m_store->Remove("Physics", "carol", id, 0));
    m_store->SenderUsage("alice", n, bytes);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(bytes, 0);
}

TEST_P(StoreTest, SenderUsageCountsBodiesAndAttachmentsOfWhatIsStillKept) {
    const std::string att = PatternBytes(5000);
    std::vector<IncomingAttachment> parts = {
        {2, "s.wav", 5000, WritePart(m_store->IncomingDir(), "s", att)}};
    ASSERT_GT(Add(Msg("one", "12345"), {"bob"}, parts), 0);
    ASSERT_GT(Add(Msg("two", "123"), {"carol"}), 0);
    std::int64_t n = 0, bytes = 0;
    m_store->SenderUsage("alice", n, bytes);
    EXPECT_EQ(n, 2);
    // Body lengths 5 and 3 plus the attachment's 5000 make 5008; subjects are not counted. Bob
    // received a message but sent none, so his usage is zero.
    EXPECT_EQ(bytes, 5 + 3 + 5000);
    m_store->SenderUsage("bob", n, bytes);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(bytes, 0);
}

// A long list is read a batch at a time after the last number sent, as the
// server sends it while a member reads: every message of the member's, once,
// in number order, with its attachment kinds, none of another member's or
// class's, and a count that matches.
TEST_P(StoreTest, AListReadABatchAtATimeGivesEachOfTheMembersMessagesOnceInOrder) {
    // Numbers in the order of adding: bobs[i] belongs to the message with subject "n" + i, which
    // the checks below rely on.
    std::vector<std::int64_t> bobs;
    for (int i = 0; i < 250; ++i) {
        auto m = Msg("n" + std::to_string(i), "b");
        std::vector<IncomingAttachment> parts;
        if (i % 50 == 0)
            parts.push_back({2, "s.wav", 1, WritePart(m_store->IncomingDir(), "s", "x")});
        // These take numbers of their own, so bob's are not consecutive and a reader that stepped
        // by one would go wrong.
        if (i % 3 == 0) { // someone else's, and another class's, between bob's
            ASSERT_GT(Add(Msg("carol's", "b", "carol"), {"carol"}), 0);
            auto art = Msg("art", "b", "bob");
            art.className = "Art";
            ASSERT_GT(Add(art, {"bob"}), 0);
        }
        const auto id = Add(m, {"bob", "carol"}, parts);
        ASSERT_GT(id, 0);
        bobs.push_back(id);
    }
    EXPECT_EQ(m_store->Count("Physics", "bob"), 250);
    // Carol also gets the extra message for each multiple of 3 from 0 to 249, which is 84 of them.
    // The Art messages do not count in Physics.
    EXPECT_EQ(m_store->Count("Physics", "carol"), 250 + 84);
    EXPECT_EQ(m_store->Count("Physics", "dave"), 0);
    struct Case {
        int limit;
        std::size_t batches; // reads until one comes back short
    } cases[] = {{32, 8}, {1, 251}, {250, 2}, {1000, 1}};
    // With 32, seven full batches give 224 and the eighth brings the last 26. With 1 or 250 the
    // final batch is full, so one more, empty read is needed to learn that the list has ended.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        std::vector<std::int64_t> got;
        std::size_t batches = 0;
        // Message numbers are above 0, as asserted when adding, so 0 starts at the beginning.
        std::int64_t after = 0;
        for (;;) {
            const auto batch = m_store->List("Physics", "bob", after, c.limit);
            ++batches;
            ASSERT_LE(batch.size(), std::size_t(c.limit));
            for (const auto& m : batch) {
                got.push_back(m.id);
                EXPECT_EQ(m.subject, "n" + std::to_string(got.size() - 1));
                EXPECT_EQ(m.attachments.size(), (got.size() - 1) % 50 == 0 ? 1u : 0u);
                // The next read starts strictly after this number; without the step the loop would
                // fetch the same batch again.
                after = m.id;
            }
            if (int(batch.size()) < c.limit)
                break;
        }
        EXPECT_EQ(got, bobs);
        EXPECT_EQ(batches, c.batches);
    }
    // Without a limit, the whole list; after the last number, nothing.
    EXPECT_EQ(m_store->List("Physics", "bob").size(), 250u);
    EXPECT_TRUE(m_store->List("Physics", "bob", bobs.back(), 32).empty());
    // A delete takes the message out of the count and of the batches.
    ASSERT_TRUE(m_store->Remove("Physics", "bob", bobs[100], 0));
    EXPECT_EQ(m_store->Count("Physics", "bob"), 249);
    // Starting after bobs[99], the deleted bobs[100] must not use up a place: the limit of 2 is
    // still filled, with 101 and 102.
    const auto around = m_store->List("Physics", "bob", bobs[99], 2);
    ASSERT_EQ(around.size(), 2u);
    EXPECT_EQ(around[0].id, bobs[101]);
    EXPECT_EQ(around[1].id, bobs[102]);
}

// A commit that cannot be completed keeps nothing of the message and leaves
// no part file behind.
TEST_P(StoreTest, AFailedCommitKeepsNothing) {
    const std::string good = WritePart(m_store->IncomingDir(), "good", "abc");
    // The valid attachment comes first and the one whose file was never written second, so the
    // commit fails with a good part already in the list. That part must be cleaned up as well.
    std::vector<IncomingAttachment> parts = {
        {3, "good", 3, good}, {3, "gone", 10, m_store->IncomingDir() + "/missing.part"}};
    EXPECT_EQ(Add(Msg("s", "b"), {"bob"}, parts), 0);
    EXPECT_TRUE(parts.empty());
    EXPECT_NE(access(good.c_str(), F_OK), 0);
    EXPECT_TRUE(m_store->List("Physics", "bob").empty());
    std::int64_t n = 0, bytes = 0;
    m_store->SenderUsage("alice", n, bytes);
    EXPECT_EQ(n, 0);
}

// Pg() compares the parameter with "postgresql", so the spelling here decides which engine runs.
// The generator puts the engine's name in the test name instead of an index.
INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& p) { return std::string(p.param); });

// What only the shared store has: the placement's epoch on every write, and
// accounts.
class SharedStoreTest : public StoreTest {};

TEST_P(SharedStoreTest, AWriteUnderAnEpochThatIsNotTheClasssIsRefused) {
    // The row is written straight into the case's database, past the store, and sets the class's
    // epoch to 3. Writes under 2 must then fail and those under 3 succeed.
    ASSERT_TRUE(Cluster().Sql("INSERT INTO placement(class, epoch) VALUES('Physics'::bytea, 3)",
                              m_db));
    std::string why;
    std::vector<IncomingAttachment> parts = {
        {3, "f", 3, WritePart(m_store->IncomingDir(), "f", "abc")}};
    EXPECT_EQ(m_store->Add(Msg("late", "b"), {"bob"}, parts, 2, why), 0);
    EXPECT_NE(why.find("no longer serves"), std::string::npos) << why;
    EXPECT_TRUE(parts.empty());
    EXPECT_TRUE(m_store->List("Physics", "bob").empty());
    // The refused call emptied parts, so this second message is committed without an attachment.
    const auto id = m_store->Add(Msg("now", "b"), {"bob"}, parts, 3, why);
    ASSERT_GT(id, 0) << why;
    EXPECT_FALSE(m_store->Remove("Physics", "bob", id, 2));
    EXPECT_EQ(m_store->List("Physics", "bob").size(), 1u);
    EXPECT_TRUE(m_store->Remove("Physics", "bob", id, 3));
}

TEST_P(SharedStoreTest, AccountsAreRowsAndAnUpdateWithoutClassesKeepsThem) {
    ASSERT_TRUE(m_store->HoldsAccounts());
    std::string error;
    ASSERT_TRUE(m_store->PutAccount({"pat", "$argon2id$v=19$one", {"Physics", "Art"}}, error))
        << error;
    // The same name again replaces the hash, while the empty class list leaves Physics and Art in
    // place. For sam, a new account, the empty list means no classes.
    ASSERT_TRUE(m_store->PutAccount({"pat", "$argon2id$v=19$two", {}}, error)) << error;
    ASSERT_TRUE(m_store->PutAccount({"sam", "$argon2id$v=19$three", {}}, error)) << error;
    std::vector<Account> all;
    ASSERT_TRUE(m_store->LoadAccounts(all, error)) << error;
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "pat");
    EXPECT_EQ(all[0].passwordHash, "$argon2id$v=19$two");
    EXPECT_EQ(all[0].classes, (std::vector<std::string>{"Physics", "Art"}));
    EXPECT_TRUE(all[1].classes.empty());
}

// TEST_P cases belong to the suite they name, so the inherited fixture does not run the StoreTest
// cases a second time.
INSTANTIATE_TEST_SUITE_P(Engines, SharedStoreTest, ::testing::Values("postgresql"),
                         [](const auto& p) { return std::string(p.param); });

} // namespace
