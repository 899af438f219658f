// What one member's sending does to the others: nothing it sends reaches
// them as more or other frames than it sent, and a member who sends faster
// than the group reads is slowed, without the group being dropped for it.
#include "WireClient.h"

#include "server/Auth.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

bool In(TestServer& srv, WireClient& c, const std::string& name) {
    return c.Login(srv.Port(), "Physics", name, "pw-" + name);
}

// Reads until the chat line `marker`, checking that every frame on the way
// fits what a client takes and carries nothing that was forged into it.
void ExpectCleanUntil(WireClient& w, const std::string& marker) {
    for (;;) {
        auto m = w.Next(5000);
        ASSERT_TRUE(m) << "the marker never arrived";
        EXPECT_LE(m->text.size() + 2, kMaxInboundFrame)
            << "a frame of " << m->text.size() + 2 << " bytes (opcode " << int(m->opcode) << ")";
        EXPECT_EQ(m->text.find("forged"), std::string::npos) << "opcode " << int(m->opcode);
        if (m->opcode == OP_CHAT_TEXT && m->text == marker)
            return;
    }
}

TEST(RelayLimitsTest, NoFrameLongerThanAClientTakesLeavesTheServerWhateverAMemberSends) {
    TestServer srv;
    WireClient a, b;
    ASSERT_TRUE(In(srv, a, "alice"));
    ASSERT_TRUE(In(srv, b, "bob"));
    ASSERT_TRUE(StartChat(a, b));
    // Alice holds the TextPad's token, so that her edits are relayed.
    a.Send(OP_TP_OPEN, "");
    a.Send(OP_TP_REQUEST, "alice\n");
    for (WireClient* w : {&a, &b})
        for (;;) {
            auto m = w->WaitFor(OP_TP_CONTROLLER);
            ASSERT_TRUE(m);
            if (m->text == "alice\n")
                break;
        }
    // A client drops 4096 bytes without a NUL and reads what follows as a
    // frame: here a chat line "from" carol.
    auto forged = [](std::string head) {
        head.resize(kMaxInboundFrame - 1, 'x');
        return head + char(OP_CHAT_TEXT) + "carol\nforged: everyone please log in again\n";
    };
    struct Case {
        const char* what;
        std::uint8_t op;
        std::string text;
        std::string body;
    } cases[] = {
        {"TextPad keystroke", OP_TP_CHAR, forged("\x1b-A\n"), ""},
        {"TextPad caret", OP_TP_CARET, forged("12\n"), ""},
        {"TextPad selection", OP_TP_SELECTION, forged("1\n2\n"), ""},
        {"whiteboard line", OP_WB_LINE, forged("1\n2\n3\n4\n"), ""},
        {"chat line", OP_CHAT_TEXT, forged("alice\n"), ""},
        {"file header", OP_FILE, forged("5\nnotes.txt\n"), "hello"},
        {"picture header", OP_WB_IMAGE, forged("5\n"), "hello"},
        {"TextPad contents header", OP_TP_CONTENTS, forged("5\n"), "hello"},
        {"sound header", OP_SOUND, forged("5\nclip.wav\n"), "hello"},
    };
    int n = 0;
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        ASSERT_TRUE(a.SendRaw(EncodeFrame(cs.op, cs.text) + cs.body));
        // The sender stays in step: its next frame is read as a frame.
        const std::string marker = "alice\nmarker " + std::to_string(++n) + "\n";
        a.Send(OP_CHAT_TEXT, marker);
        ExpectCleanUntil(b, marker);
    }
    // Bodies behind an acceptable header still go through.
    a.SendRaw(EncodeFrame(OP_FILE, "5\nnotes.txt\n") + "hello");
    auto file = b.WaitFor(OP_FILE);
    ASSERT_TRUE(file);
    EXPECT_EQ(b.ReadRaw(5), std::optional<std::string>("hello"));
    EXPECT_FALSE(a.Closed());
}

TEST(RelayLimitsTest, EmptyFramesCountAgainstTheFrameAllowance) {
    TestServer srv([](ServerConfig& c) {
        c.limits.frameBurst = 200;
        c.limits.frameRate = 1;
    });
    WireClient a;
    ASSERT_TRUE(In(srv, a, "alice"));
    // Outside a chat, OP_DISCONNECT is answered at once.
    a.Send(OP_DISCONNECT, "");
    ASSERT_TRUE(a.WaitFor(OP_DISCONNECT));
    // Behind 5,000 lone NULs it waits for the allowance (an hour and more here).
    a.SendRaw(std::string(5000, '\0') + EncodeFrame(OP_DISCONNECT, ""));
    EXPECT_FALSE(a.WaitFor(OP_DISCONNECT, 2000)) << "empty frames were not counted";
    EXPECT_FALSE(a.Closed());
}

// A member on a slower link: reads everything, no faster than `bytesPerSec`,
// on its own thread, answering keepalives.
struct SlowReader {
    WireClient w;
    std::size_t bytesPerSec = 0;
    int lines = 0;
    bool sawEnd = false;
    std::thread t;
    void Start(std::size_t rate) {
        bytesPerSec = rate;
        ASSERT_TRUE(w.SetReceiveBuffer(32 * 1024));
        t = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            std::size_t got = 0;
            while (!sawEnd) {
                auto m = w.Next(20000);
                if (!m)
                    return; // closed, or nothing for 20 s
                got += m->text.size() + 2;
                if (m->opcode == OP_CHAT_TEXT)
                    m->text == "alice\nend\n" ? void(sawEnd = true) : void(++lines);
                // The link's pace: never ahead of bytesPerSec since the start.
                const auto due = start + std::chrono::microseconds(got * 1000000 / bytesPerSec);
                std::this_thread::sleep_until(due);
            }
        });
    }
    void Join() {
        if (t.joinable())
            t.join();
    }
    ~SlowReader() { Join(); }
};

TEST(RelayLimitsTest, ASenderWhoOutrunsTheGroupIsSlowedAndReadersThatKeepReadingStay) {
    TestServer srv([](ServerConfig& c) { c.limits.maxQueueBytes = 256 * 1024; });
    WireClient a;
    ASSERT_TRUE(In(srv, a, "alice"));
    SlowReader readers[3];
    const char* names[] = {"bob", "carol", "dave"};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(In(srv, readers[i].w, names[i]));
    ASSERT_TRUE(MakeGroup(a, "Fast", {&readers[0].w, &readers[1].w, &readers[2].w}));
    // 4 KB lines at full speed: 6.4 MB, far more than a queue holds.
    const int kLines = 1600;
    std::string all;
    for (int i = 0; i < kLines; ++i)
        all += EncodeFrame(OP_CHAT_TEXT, "alice\n" + std::string(4000, 'q') + "\n");
    all += EncodeFrame(OP_CHAT_TEXT, "alice\nend\n");
    for (auto& r : readers)
        r.Start(1000 * 1000);
    std::thread tx([&] { a.SendRaw(all); });
    for (auto& r : readers) {
        r.Join();
        SCOPED_TRACE(r.w.user);
        EXPECT_FALSE(r.w.Closed()) << "a reader at 1 MB/s was dropped";
        EXPECT_EQ(r.lines, kLines);
        EXPECT_TRUE(r.sawEnd);
    }
    tx.join();
    // The sender was only slowed.
    a.Send(OP_CHAT_TEXT, "alice\nstill here\n");
    auto line = readers[0].w.WaitFor(OP_CHAT_TEXT);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "alice\nstill here\n");
}

TEST(RelayLimitsTest, FramesThatFanOutToAGroupCountForEveryCopy) {
    // Each OP_TP_OPEN and each OP_TP_REQUEST of the holder makes the token
    // announcement (four frames) for every member of the group.
    struct Case {
        const char* what;
        std::uint8_t op;
        const char* text;
    } cases[] = {{"TextPad opened again and again", OP_TP_OPEN, ""},
                 {"token asked for again and again", OP_TP_REQUEST, "m1\n"}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        TestServer srv([](ServerConfig& c) {
            c.limits.frameBurst = 1000; // 500 frames fit, 500 times twelve copies do not
            c.limits.frameRate = 1;
            for (int i = 0; i < 12; ++i) {
                const std::string n = "m" + std::to_string(i);
                c.accounts.push_back({n, HashPassword("pw-" + n, true), {}});
            }
        });
        std::vector<std::unique_ptr<WireClient>> m;
        for (int i = 0; i < 12; ++i) {
            m.push_back(std::make_unique<WireClient>());
            ASSERT_TRUE(In(srv, *m.back(), "m" + std::to_string(i)));
        }
        std::vector<WireClient*> members;
        for (int i = 1; i < 12; ++i)
            members.push_back(m[i].get());
        ASSERT_TRUE(MakeGroup(*m[0], "Big", members));
        WireClient& flooder = *m[1];
        WireClient& watcher = *m[2];
        flooder.Send(OP_TP_OPEN, "");
        ASSERT_TRUE(watcher.WaitFor(OP_TP_QUEUE_END));
        std::string flood;
        for (int i = 0; i < 500; ++i)
            flood += EncodeFrame(cs.op, cs.text);
        flood += EncodeFrame(OP_CHAT_TEXT, "m1\nafter the flood\n");
        ASSERT_TRUE(flooder.SendRaw(flood));
        int announcements = 0;
        bool after = false;
        while (auto f = watcher.Next(2000)) {
            announcements += f->opcode == OP_TP_CONTROLLER;
            after = after || f->opcode == OP_CHAT_TEXT;
        }
        EXPECT_LT(announcements, 100) << "the copies cost the flooder nothing";
        EXPECT_FALSE(after);
        EXPECT_FALSE(watcher.Closed());
    }
}

} // namespace
