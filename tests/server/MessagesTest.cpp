// Stored messages through the real server: sending with attachments, the
// recipients' lists, reading back byte for byte, deleting, and who may do what.
#include "MessageWire.h"

#include <chrono>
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
    std::string entry;
    const std::vector<std::string> ids{ReadNewEntry(b, &entry)};
    ASSERT_NE(ids[0], "");
    // Unknown and repeated recipients are dropped; the counts are what is stored.
    EXPECT_EQ(entry, ids[0] + "\nbob\nalice\nLab report~1_1_1_\n12/18/2026\n3\n1\n1\n1\n");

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
    // The list at the next login holds the same entry.
    WireClient again;
    std::vector<WireMessage> snap;
    ASSERT_TRUE(again.Login(srv.Port(), "Physics", "bob", "pw-bob", &snap));
    int listed = 0;
    for (const auto& f : snap)
        if (f.opcode == OP_MESSAGE_ENTRY) {
            ++listed;
            EXPECT_EQ(f.text, entry);
        }
    EXPECT_EQ(listed, 1);
}

TEST_F(MessagesTest, OnlyRecipientsReadAndDeleteAndNobodySendsAsAnother) {
    WireClient a, b, c;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(In(c, "carol"));
    // Alice pretending to be carol: the bytes are taken off, nothing is stored.
    a.SendRaw(MessageBytes("bob", "carol", "Forged", "x", {{"f", 3, "abc"}}));
    a.SendRaw(MessageBytes("bob,alice", "alice", "Real", "hello", {{"f.txt", 3, "abc"}}));
    const std::vector<std::string> ids{ReadNewEntry(b)};
    ASSERT_NE(ids[0], "");
    ASSERT_EQ(ReadNewEntry(a), ids[0]);
    // Bob's list, sent again after a delete that is refused, holds only the real one.
    b.Send(OP_DELETE_MESSAGE, "Physics\n99\n");
    ASSERT_EQ(ReadMessageList(b), ids) << "the forged message was stored";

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
        const std::vector<std::string> ids{ReadNewEntry(b)};
        ASSERT_NE(ids[0], "");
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
    EXPECT_NE(ReadNewEntry(b), "");
    b.Send(OP_DELETE_MESSAGE, "Physics\n99\n");
    EXPECT_EQ(ReadMessageList(b).size(), 2u);
    EXPECT_EQ(FilesIn("incoming"), 0u);
    EXPECT_EQ(FilesIn("attachments"), 3u);
}

TEST(MessageQuotaTest, AMessageRefusedForQuotaOrRecipientsEndsItsSendersConnectionUntilSpaceIsFreed) {
    TestServer srv([](ServerConfig& c) {
        c.limits.maxStoredMessagesPerMember = 2;
        c.limits.maxStoredBytesPerMember = 20000;
    });
    WireClient b;
    ASSERT_TRUE(b.Login(srv.Port(), "Physics", "bob", "pw-bob"));
    // True when the message was stored: bob gets its entry and the sender's
    // connection stays. A refused one is read to its end and then ends the
    // sender's connection, the way a message the server failed to keep does,
    // so that the client does not report it sent.
    auto stored = [&](const std::string& to, const std::string& subject,
                      std::size_t attachmentBytes) {
        WireClient a;
        EXPECT_TRUE(a.Login(srv.Port(), "Physics", "alice", "pw-alice"));
        std::vector<WireAttachment> atts;
        if (attachmentBytes)
            atts.push_back({"data.bin", 3, PatternBytes(attachmentBytes)});
        a.SendRaw(MessageBytes(to, "alice", subject, "text", atts));
        a.Send(OP_CHAT_REQUEST, "alice\nbob\n");
        b.skipped.clear();
        const bool asked = b.WaitFor(OP_CHAT_REQUEST, 2000).has_value();
        bool listed = false;
        for (const auto& m : b.skipped)
            listed = listed || m.opcode == OP_MESSAGE_ENTRY;
        if (!asked) {
            EXPECT_TRUE(a.WaitClosed()) << subject << ": neither kept nor refused";
            return false;
        }
        b.Send(OP_CHAT_REFUSE, "alice\nbob\n");
        EXPECT_TRUE(a.WaitFor(OP_CHAT_REFUSE)) << subject;
        EXPECT_TRUE(listed) << subject << ": kept but not listed";
        return listed;
    };
    struct Case {
        const char* to;
        const char* subject;
        std::size_t bytes;
        bool kept;
    } cases[] = {
        {"bob", "over the byte quota at once", 30000, false},
        {"nobody,ghost", "no recipient is an account", 100, false},
        {"bob", "first", 100, true},
        {"bob", "second", 100, true},
        {"bob", "third: over the message count", 100, false},
    };
    for (const auto& cs : cases)
        EXPECT_EQ(stored(cs.to, cs.subject, cs.bytes), cs.kept) << cs.subject;
    // Bob deletes one: alice has room for one more again.
    b.Send(OP_DELETE_MESSAGE, "Physics\n1\n");
    EXPECT_EQ(ReadMessageList(b).size(), 1u);
    EXPECT_TRUE(stored("bob", "fourth", 100));
}

// A class of 100 gets 4,000 messages, and 600 members get one message: each
// new message adds its one entry to the lists shown, every entry fits in a
// frame a client accepts (the recipients are shortened), and afterwards
// every recipient logs in, gets the whole list at the pace it reads it
// (never dropped for its output queue) and deletes.
TEST(MessageListTest, ThousandsOfMessagesAndHundredsOfRecipientsLeaveEveryoneAbleToListAndDelete) {
    auto pupil = [](int i) {
        char n[16];
        std::snprintf(n, sizeof n, "pupil-%05d", i);
        return std::string(n);
    };
    TestServer srv([&](ServerConfig& c) {
        const std::string hash = HashPassword("pw", true);
        for (int i = 1; i <= 600; ++i)
            c.accounts.push_back({pupil(i), hash, {}});
        // One sender at full speed, so the test does not take 200 s.
        c.limits.classFrameBurst = 100000;
        c.limits.classFrameRate = 100000;
        // A list of 4.8 MB goes out through a queue of a fifth of that.
        c.limits.maxQueueBytes = 1 << 20;
    });
    constexpr int kClass = 100, kMessages = 4000, kBatch = 200;
    std::string classOf100;
    for (int i = 1; i <= kClass; ++i)
        classOf100 += (i > 1 ? "," : "") + pupil(i);
    std::string all600;
    for (int i = 1; i <= 600; ++i)
        all600 += (i > 1 ? "," : "") + pupil(i);
    auto fits = [](const std::string& text) { return text.size() + 2 <= kMaxInboundFrame; };

    WireClient a;
    ASSERT_TRUE(a.Login(srv.Port(), "Physics", "alice", "pw-alice"));
    // Two recipients stay logged in and read along: one entry per message.
    WireClient on1, on2;
    ASSERT_TRUE(on1.Login(srv.Port(), "Physics", pupil(1), "pw"));
    ASSERT_TRUE(on2.Login(srv.Port(), "Physics", pupil(2), "pw"));
    for (int sent = 0; sent < kMessages; sent += kBatch) {
        std::string batch;
        for (int i = 0; i < kBatch; ++i)
            batch += MessageBytes(classOf100, "alice", "Homework " + std::to_string(sent + i),
                                  "text", {});
        ASSERT_TRUE(a.SendRaw(batch));
        for (WireClient* w : {&on1, &on2})
            for (int i = 0; i < kBatch; ++i) {
                std::string entry;
                const std::string id = ReadNewEntry(*w, &entry);
                ASSERT_NE(id, "") << "message " << sent + i << " did not reach " << w->user;
                ASSERT_NE(id, "a whole list") << "a new message sent the whole list again";
                w->skipped.clear();
            }
    }
    a.SendRaw(MessageBytes(all600, "alice", "To everyone", "text", {}));
    std::string wide;
    ASSERT_NE(ReadNewEntry(on1, &wide), "");
    EXPECT_TRUE(fits(wide)) << wide.size() << " bytes";
    FieldReader fr(wide);
    std::vector<std::string> fields;
    while (auto f = fr.ReadField())
        fields.emplace_back(*f);
    ASSERT_EQ(fields.size(), 9u);
    const std::string& to = fields[1];
    EXPECT_EQ(to.rfind(pupil(1) + "," + pupil(2) + ",", 0), 0u) << to;
    const auto more = to.rfind(",(");
    ASSERT_NE(more, std::string::npos) << to;
    const int shown = int(std::count(to.begin(), to.begin() + long(more), ',')) + 1;
    EXPECT_EQ(to.substr(more), ",(" + std::to_string(600 - shown) + " more)");
    EXPECT_EQ(to.substr(0, more), all600.substr(0, more));
    on1.Close();
    on2.Close();

    // Everyone logs in again and gets the whole list; some wait before
    // reading, so that the server has to hold the rest back.
    for (int i = 1; i <= 600; ++i) {
        SCOPED_TRACE(pupil(i));
        WireClient w;
        std::vector<WireMessage> snap;
        ASSERT_TRUE(w.Connect(srv.Port()));
        ASSERT_TRUE(w.Send(OP_LOGIN, "Physics\n" + pupil(i) + "\npw\n<no subject>\n"));
        if (i % 20 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<std::string> ids;
        bool ended = false;
        while (auto m = w.Next()) {
            if (m->opcode == OP_MESSAGE_ENTRY) {
                ASSERT_TRUE(fits(m->text));
                ids.push_back(m->text.substr(0, m->text.find('\n')));
            }
            if (m->opcode == OP_MESSAGE_LIST_END) {
                ended = true;
                break;
            }
        }
        ASSERT_TRUE(ended) << "no whole list at login";
        ASSERT_EQ(ids.size(), std::size_t(i <= kClass ? kMessages + 1 : 1));
        if (i > kClass || i % 25 == 0) { // deleting sends the list again
            w.Send(OP_DELETE_MESSAGE, "Physics\n" + ids.back() + "\n");
            EXPECT_EQ(ReadMessageList(w).size(), ids.size() - 1);
        }
    }
}

} // namespace
