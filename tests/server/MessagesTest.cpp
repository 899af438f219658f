// Stored messages through the real server: sending with attachments, the
// recipients' lists, reading back byte for byte, deleting, and who may do what.
#include "MessageWire.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

namespace {

class MessagesTest : public ::testing::Test {
protected:
    bool In(WireClient& c, const char* name) {
        return c.Login(srv.Port(), "Physics", name, std::string("pw-") + name);
    }
    // Files under the data directory; on the shared store, attachments are
    // rows of the database instead.
    std::size_t FilesIn(const std::string& sub) {
        if (sub == "attachments" && srv.cfg.store == ServerConfig::StoreKind::Postgresql) {
            PGconn* c = PQconnectdb(srv.cfg.database.c_str());
            PGresult* r = PQexec(c, "SELECT count(*) FROM attachments");
            const std::size_t rows =
                PQresultStatus(r) == PGRES_TUPLES_OK ? std::stoul(PQgetvalue(r, 0, 0)) : 999;
            PQclear(r);
            PQfinish(c);
            return rows;
        }
        std::size_t n = 0;
        if (DIR* d = opendir((srv.cfg.dataDir + "/" + sub).c_str())) {
            while (dirent* e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
    TestServer srv{[](ServerConfig& c) {
        c.limits.maxMessageBytes = 8192;
        c.limits.maxAttachmentBytes = 1 << 20;
        c.limits.maxAttachments = 4;
    }};
};

TEST_F(MessagesTest, MessageWithAttachmentsIsListedAndReadBackByteForByte) {
    WireClient a, b;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(b, "bob"));
    const std::string pdf = PatternBytes(300000, 3);
    const std::string bmp = PatternBytes(7000, 4);
    const std::string gsm = PatternBytes(1650, 5);
    // Sent out of kind order on purpose: the reply puts whiteboards first.
    a.SendRaw(MessageBytes("bob,nobody,bob", "alice", "Lab report", "See attached.",
                           {{"report.pdf", 3, pdf}, {"sketch", 1, bmp}, {"note1.au.gsm", 2, gsm}}));
    std::vector<std::string> entries;
    auto ids = ReadMessageList(b, &entries);
    ASSERT_EQ(ids.size(), 1u);
    // Unknown and repeated recipients are dropped; the counts are what is stored.
    EXPECT_EQ(entries[0], ids[0] + "\nbob\nalice\nLab report~1_1_1_\n12/18/2026\n3\n1\n1\n1\n");

    b.Send(OP_READ_MESSAGE, "Physics\n" + ids[0] + "\n");
    auto r = ReadMessageReply(b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fields[1], "bob");
    EXPECT_EQ(r->fields[2], "alice");
    EXPECT_EQ(r->body, std::string("See attached.") + '\0');
    ASSERT_EQ(r->atts.size(), 3u);
    EXPECT_EQ(r->atts[0].name, "sketch");
    EXPECT_EQ(r->atts[0].bytes, bmp);
    EXPECT_EQ(r->atts[1].name, "note1.au.gsm");
    EXPECT_EQ(r->atts[1].bytes, gsm);
    EXPECT_EQ(r->atts[2].name, "report.pdf");
    EXPECT_EQ(r->atts[2].bytes, pdf);
    // Files under the data directory carry row numbers, not the sender's names.
    EXPECT_EQ(FilesIn("attachments"), 3u);
    EXPECT_EQ(FilesIn("incoming"), 0u);
}

TEST_F(MessagesTest, OnlyRecipientsReadAndDeleteAndNobodySendsAsAnother) {
    WireClient a, b, c;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(In(c, "carol"));
    // Alice pretending to be carol: the bytes are taken off, nothing is stored.
    a.SendRaw(MessageBytes("bob", "carol", "Forged", "x", {{"f", 3, "abc"}}));
    a.SendRaw(MessageBytes("bob,alice", "alice", "Real", "hello", {{"f.txt", 3, "abc"}}));
    auto ids = ReadMessageList(b);
    ASSERT_EQ(ids.size(), 1u) << "the forged message was stored";
    ASSERT_EQ(ReadMessageList(a), ids);

    // Carol is not a recipient: no reply to her read, her delete changes nothing.
    c.Send(OP_READ_MESSAGE, "Physics\n" + ids[0] + "\n");
    c.Send(OP_DELETE_MESSAGE, "Physics\n" + ids[0] + "\n");
    EXPECT_TRUE(ReadMessageList(c).empty());
    for (const auto& f : c.skipped)
        EXPECT_NE(f.opcode, OP_READ_MESSAGE);
    // Another class's name in the request is refused too.
    b.Send(OP_READ_MESSAGE, "Chemistry\n" + ids[0] + "\n");
    b.Send(OP_DELETE_MESSAGE, "Physics\n" + ids[0] + "\n");
    EXPECT_TRUE(ReadMessageList(b).empty());
    for (const auto& f : b.skipped)
        EXPECT_NE(f.opcode, OP_READ_MESSAGE);
    // Alice still has her copy, with its attachment; her delete is the last.
    a.Send(OP_READ_MESSAGE, "Physics\n" + ids[0] + "\n");
    auto r = ReadMessageReply(a);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->atts.size(), 1u);
    EXPECT_EQ(r->atts[0].bytes, "abc");
    a.Send(OP_DELETE_MESSAGE, "Physics\n" + ids[0] + "\n");
    EXPECT_TRUE(ReadMessageList(a).empty());
    EXPECT_EQ(FilesIn("attachments"), 0u);
}

TEST_F(MessagesTest, HostileNamesAndBrokenMessagesKeepTheStoreClean) {
    WireClient b;
    ASSERT_TRUE(In(b, "bob"));
    {
        WireClient a;
        ASSERT_TRUE(In(a, "alice"));
        a.SendRaw(MessageBytes("bob", "alice", "Names", "n",
                               {{"../../outside", 3, "1"}, {"a/b", 3, "2"}, {"ok.txt", 3, "3"}}));
        auto ids = ReadMessageList(b);
        ASSERT_EQ(ids.size(), 1u);
        b.Send(OP_READ_MESSAGE, "Physics\n" + ids[0] + "\n");
        auto r = ReadMessageReply(b);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->atts.size(), 3u);
        EXPECT_EQ(r->atts[0].name, "attachment-1");
        EXPECT_EQ(r->atts[1].name, "attachment-2");
        EXPECT_EQ(r->atts[2].name, "ok.txt");
        EXPECT_EQ(r->atts[2].bytes, "3");
    }
    const std::string frame =
        EncodeFrame(OP_SEND_MESSAGE, "bob\nalice\ns~0_0_1_\nPhysics\n1/1/2026\n0\n0\n1\n");
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"body over the limit", frame + "9000\n"},
        {"negative body length", frame + "-5\n"},
        {"body length not a number", frame + "abc\n"},
        {"attachment over the limit", frame + "2\nx" + std::string(1, '\0') + "f\n3\n2000000\n"},
        {"negative attachment size", frame + "2\nx" + std::string(1, '\0') + "f\n3\n-1\n"},
        {"kind out of range", frame + "2\nx" + std::string(1, '\0') + "f\n9\n1\n"},
        {"a frame where the header belongs",
         frame + "2\nx" + std::string(1, '\0') + EncodeFrame(OP_CHAT_TEXT, "alice\nhi\n")},
        {"header line too long", frame + "2\nx" + std::string(1, '\0') + std::string(500, 'n')},
        {"too many attachments",
         EncodeFrame(OP_SEND_MESSAGE, "bob\nalice\ns\nPhysics\n1/1/2026\n0\n0\n99\n")},
        {"fields missing", EncodeFrame(OP_SEND_MESSAGE, "bob\nalice\n")},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        WireClient a;
        ASSERT_TRUE(In(a, "alice"));
        a.SendRaw(cs.bytes);
        EXPECT_TRUE(a.WaitClosed());
    }
    // A sender that goes away in the middle of an attachment leaves nothing.
    {
        WireClient a;
        ASSERT_TRUE(In(a, "alice"));
        a.SendRaw(frame + "2\nx" + std::string(1, '\0') + "f\n3\n5000\n" + std::string(100, 'y'));
    }
    // Only the first message stays, and no part file is left behind.
    WireClient again;
    ASSERT_TRUE(In(again, "alice"));
    again.SendRaw(MessageBytes("bob", "alice", "After", "still works", {}));
    EXPECT_EQ(ReadMessageList(b).size(), 2u);
    EXPECT_EQ(FilesIn("incoming"), 0u);
    EXPECT_EQ(FilesIn("attachments"), 3u);
}

TEST(MessageQuotaTest, AMemberOverTheirQuotaHasTheMessageReadAndDroppedUntilSpaceIsFreed) {
    TestServer srv([](ServerConfig& c) {
        c.limits.maxStoredMessagesPerMember = 2;
        c.limits.maxStoredBytesPerMember = 20000;
    });
    WireClient a, b;
    ASSERT_TRUE(a.Login(srv.Port(), "Physics", "alice", "pw-alice"));
    ASSERT_TRUE(b.Login(srv.Port(), "Physics", "bob", "pw-bob"));
    // True when the message was stored: bob's list arrives before the marker.
    auto stored = [&](const std::string& subject, std::size_t attachmentBytes) {
        std::vector<WireAttachment> atts;
        if (attachmentBytes)
            atts.push_back({"data.bin", 3, PatternBytes(attachmentBytes)});
        a.SendRaw(MessageBytes("bob", "alice", subject, "text", atts));
        a.Send(OP_CHAT_REQUEST, "alice\nbob\n");
        b.skipped.clear();
        EXPECT_TRUE(b.WaitFor(OP_CHAT_REQUEST)) << subject;
        b.Send(OP_CHAT_REFUSE, "alice\nbob\n");
        EXPECT_TRUE(a.WaitFor(OP_CHAT_REFUSE)) << subject;
        for (const auto& m : b.skipped)
            if (m.opcode == OP_MESSAGE_LIST)
                return true;
        return false;
    };
    struct Case {
        const char* subject;
        std::size_t bytes;
        bool kept;
    } cases[] = {
        {"over the byte quota at once", 30000, false},
        {"first", 100, true},
        {"second", 100, true},
        {"third: over the message count", 100, false},
    };
    for (const auto& cs : cases)
        EXPECT_EQ(stored(cs.subject, cs.bytes), cs.kept) << cs.subject;
    // Bob deletes one: alice has room for one more again.
    b.Send(OP_DELETE_MESSAGE, "Physics\n1\n");
    EXPECT_EQ(ReadMessageList(b).size(), 1u);
    EXPECT_TRUE(stored("fourth", 100));
}

} // namespace
