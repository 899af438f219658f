// Hostile and misbehaving clients: junk frames, floods, a client that stops
// reading. The server survives, bounds what it keeps, and serves the others.
#include "WireClient.h"

#include "server/Auth.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <sys/socket.h>

namespace {

// Runs the server against raw protocol clients, some of which send nonsense, go silent, stop
// reading or flood. Each test first sets up well-behaved clients, then lets one misbehave, and
// judges the server by what the others still receive: a chat line that arrives, or a directory
// removal naming the dropped member. gtest builds a new fixture for each test, so every
// HostileTest has its own server with small limits. The tests further down start servers of their
// own with other limits, and the flood tests read and send on separate threads.
class HostileTest : public ::testing::Test {
protected:
    bool In(WireClient& c, const char* name) {
        return c.Login(srv.Port(), "Physics", name, std::string("pw-") + name);
    }
    // The limits are low so that a test can pass them with little traffic: 256 KiB queued and
    // bodies of 1 MiB.
    TestServer srv{[](ServerConfig& c) {
        c.limits.maxQueueBytes = 256 * 1024;
        c.limits.maxRelayBytes = 1 << 20;
    }};
};

// The junk goes out on a connection that is in a chat, so the closing lines reach bob only if no
// frame has ended the connection or the chat.
TEST_F(HostileTest, JunkThatIsHarmlessIsIgnoredAndTheConnectionKeepsWorking) {
    WireClient a, b;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(StartChat(a, b));
    const std::string junk[] = {
        std::string(1, '\0'), // a NUL alone
        EncodeFrame(0, "x"),
        EncodeFrame(4, ""),
        EncodeFrame(255, "zz\n"),
        EncodeFrame(OP_LOGIN_DONE, ""),
        EncodeFrame(OP_CLASS_LIST, ""),
        EncodeFrame(OP_CHAT_REQUEST, ""),
        EncodeFrame(OP_CHAT_ACCEPT, "\n\n\n"),
        EncodeFrame(OP_GROUP_REQUEST, "alice\n-99999999999\n"),
        EncodeFrame(OP_LEADERSHIP, "\n"),
        EncodeFrame(OP_TP_REQUEST, ""),
        EncodeFrame(OP_READ_MESSAGE, "Physics\n"),
        EncodeFrame(OP_DELETE_MESSAGE, ""),
        EncodeFrame(OP_FILE, "-5\n"),
        EncodeFrame(OP_SOUND, "abc\n"),
        EncodeFrame(OP_WB_IMAGE, "0\n"),
        EncodeFrame(OP_TP_CONTENTS, ""),
        EncodeFrame(OP_CHAT_TEXT, ""),
        EncodeFrame(OP_CHAT_TEXT, std::string(1000, 'n')),
        EncodeFrame(OP_LOGIN, "Physics\nbob\npw-bob\n"), // logging in again on the same link
    };
    // No reply is awaited between the frames. The chat lines sent after them on the same
    // connection show that all of them were passed over.
    for (const auto& j : junk)
        ASSERT_TRUE(a.SendRaw(j));
    // An over-long chat line is cut so that receivers can take it whole.
    a.Send(OP_CHAT_TEXT, "alice\n" + std::string(6000, 'L') + "\n");
    // A normal line right behind the cut one shows that the surplus was discarded and not read as
    // the start of another frame.
    a.Send(OP_CHAT_TEXT, "alice\nfine\n");
    auto longLine = b.WaitFor(OP_CHAT_TEXT);
    ASSERT_TRUE(longLine);
    // The text sent is 6 + 6000 + 1 = 6007 bytes. The text received leaves out two bytes of the
    // frame, hence the 2. This being the first chat text bob gets also means that the empty chat
    // frame and the one of 1000 letters without a newline were not relayed.
    EXPECT_EQ(longLine->text.size() + 2, kMaxInboundFrame);
    EXPECT_EQ(longLine->text.back(), '\n');
    auto line = b.WaitFor(OP_CHAT_TEXT);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "alice\nfine\n");
}

TEST_F(HostileTest, MisbehaviourEndsOnlyThatConnection) {
    WireClient b, c;
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(In(c, "carol"));
    ASSERT_TRUE(StartChat(b, c));
    // The login flag chooses between a client logged in as alice and a bare connection, because
    // some frames are an offence only before login.
    struct Case {
        const char* what;
        bool login;
        // The oversized body is only announced: 2,000,000,000 is over the 1,048,576 bytes allowed,
        // and the server must close on the header, as no body follows.
        std::string bytes;
    } cases[] = {
        {"frame of 20000 bytes without a NUL", true, std::string(20000, 'A')},
        {"frame of 20000 bytes before login", false, std::string(20000, 'A')},
        {"chat frame before login", false, EncodeFrame(OP_CHAT_TEXT, "alice\nhi\n")},
        {"file before login", false, EncodeFrame(OP_FILE, "100\n")},
        {"body over the relay limit", true, EncodeFrame(OP_FILE, "2000000000\n")},
        {"class list frames on a class port", false, EncodeFrame(OP_CREATE_GROUP, "x\n")},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        // A new client for each case, as the one before it ends with its connection closed.
        WireClient a;
        if (cs.login)
            ASSERT_TRUE(In(a, "alice"));
        else
            ASSERT_TRUE(a.Connect(srv.Port()));
        // The result is not checked, since the server may close the connection before it has taken
        // all the bytes.
        a.SendRaw(cs.bytes);
        EXPECT_TRUE(a.WaitClosed());
        // Bob and carol's chat was opened before the loop and has to outlive every case.
        b.Send(OP_CHAT_TEXT, "bob\nstill here\n");
        auto line = c.WaitFor(OP_CHAT_TEXT);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text, "bob\nstill here\n");
    }
    // The class list port answers only the class list request.
    WireClient l;
    ASSERT_TRUE(l.Connect(srv.ClassListPort()));
    l.Send(OP_LOGIN, "Physics\nbob\npw-bob\n<no subject>\n");
    EXPECT_TRUE(l.WaitClosed());
}

TEST_F(HostileTest, RandomFrameFloodNeverStopsAnotherChat) {
    WireClient b, c;
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(In(c, "carol"));
    ASSERT_TRUE(StartChat(b, c));
    WireClient x, y;
    ASSERT_TRUE(In(x, "alice"));
    ASSERT_TRUE(In(y, "dave"));
    ASSERT_TRUE(StartChat(x, y));
    // The fixed seed produces the same frames on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    std::string batch;
    int delivered = 0, sent = 0;
    for (int i = 0; i < 100000; ++i) {
        std::string text;
        const int n = int(rng() % 40);
        for (int k = 0; k < n; ++k) {
            static const char kAlphabet[] = "0123456789-\n\n\nabc~_/.,";
            // Three characters in four come from the alphabet, where the tripled newline makes
            // multi-field texts common. The -1 leaves out the string's closing NUL, and 1 + rng()
            // % 255 gives 1 to 255, so no text holds a NUL that would end its frame early.
            text.push_back(rng() % 4 ? kAlphabet[rng() % (sizeof kAlphabet - 1)]
                                     : char(1 + rng() % 255));
        }
        batch += EncodeFrame(static_cast<std::uint8_t>(1 + rng() % 255), text);
        // True at i = 4999, 9999 and so on up to 99999, which makes 20 batches of 5000 frames. The
        // next batch waits until carol has the current line, so each line is tested against a
        // flood just sent.
        if (i % 5000 == 4999) {
            x.SendRaw(batch); // may fail once the server has had enough
            batch.clear();
            y.Send(OP_PING, "dave\n");
            b.Send(OP_CHAT_TEXT, "bob\nline " + std::to_string(++sent) + "\n");
            auto got = c.WaitFor(OP_CHAT_TEXT, 10000);
            ASSERT_TRUE(got) << "line " << sent << " never arrived";
            EXPECT_EQ(got->text, "bob\nline " + std::to_string(sent) + "\n");
            ++delivered;
        }
    }
    EXPECT_EQ(delivered, 20);
    // The server still takes new logins.
    WireClient e;
    EXPECT_TRUE(In(e, "eve"));
}

TEST_F(HostileTest, MemberThatStopsReadingIsDroppedAndTheOthersKeepUp) {
    WireClient a, watcher;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(watcher, "carol"));
    WireClient stalled;
    ASSERT_TRUE(In(stalled, "bob"));
    // Small receive window, and this client never reads again after joining.
    const int small = 4096;
    // With a small receive buffer the kernel takes little on bob's behalf, and the backlog builds
    // up in the server's queue instead.
    ASSERT_TRUE(stalled.SetReceiveBuffer(small));
    ASSERT_TRUE(MakeGroup(a, "Flood", {&watcher, &stalled}));
    const std::string chunk(3000, 'z');
    int received = 0;
    bool dropped = false;
    for (int i = 0; i < 3000; ++i) {
        a.Send(OP_CHAT_TEXT, "alice\n" + chunk + std::to_string(i) + "\n");
        // The watcher is drained every 50 lines to keep it within the same queue limit: 50 lines
        // of about 3010 bytes are some 150 KB, under 256 KiB. The whole run is about 9 MB, far
        // more than bob's queue may hold.
        if (i % 50 == 49)
            while (received <= i) {
                auto m = watcher.Next(10000);
                ASSERT_TRUE(m) << "the watcher stopped receiving at " << received;
                if (m->opcode == OP_CHAT_TEXT)
                    ++received;
                // Bob's removal can arrive between any two chat lines, so it is looked for while
                // counting. rfind with position 0 tests whether the text starts with the name.
                if (m->opcode == OP_DIRECTORY_REMOVE && m->text.rfind("bob\n", 0) == 0)
                    dropped = true;
            }
    }
    EXPECT_EQ(received, 3000);
    // Covers a removal that comes only after the last chat line.
    while (!dropped) {
        auto m = watcher.Next(10000);
        ASSERT_TRUE(m) << "the stalled member was never dropped";
        dropped = m->opcode == OP_DIRECTORY_REMOVE && m->text.rfind("bob\n", 0) == 0;
    }
}

// A member that reads everything on its own thread, as a client's event loop
// does: it answers every keepalive, notes when each chat line arrives, keeps
// the other frames, and sees whether the server closed it.
struct Listener {
    WireClient w;
    std::thread t;
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::map<std::string, std::chrono::steady_clock::time_point> lines;
    std::vector<WireMessage> frames;
    void Start() {
        t = std::thread([this] {
            while (!stop && !w.Closed())
                if (auto m = w.Next(50)) {
                    std::lock_guard lock(mu);
                    if (m->opcode == OP_CHAT_TEXT)
                        lines.emplace(m->text, std::chrono::steady_clock::now());
                    frames.push_back(*m);
                }
        });
    }
    // Waits up to `guardMs` for a frame with `op` whose text starts with `prefix`.
    bool WaitFor(std::uint8_t op, const std::string& prefix, int guardMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
        for (std::size_t seen = 0; std::chrono::steady_clock::now() < until;) {
            {
                std::lock_guard lock(mu);
                for (; seen < frames.size(); ++seen)
                    if (frames[seen].opcode == op && frames[seen].text.rfind(prefix, 0) == 0)
                        return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Join() {
        stop = true;
        if (t.joinable())
            t.join();
    }
    ~Listener() { Join(); }
};

TEST(TimeLimitsTest, SilentMemberAndStalledBodyAreDroppedWhileOthersStay) {
    TestServer srv([](ServerConfig& c) {
        c.limits.pingIntervalSec = 1;
        c.limits.pingTimeoutSec = 3;
        c.limits.bodyTimeoutSec = 2;
    });
    auto in = [&](WireClient& w, const char* name) {
        return w.Login(srv.Port(), "Physics", name, std::string("pw-") + name);
    };
    // The watcher answers its keepalives all along, as a client does, however
    // long the logins and the stalled body below take (seconds under the
    // sanitizers on a busy machine: longer than the silence allowed).
    Listener watcher;
    WireClient silent, sender, receiver;
    ASSERT_TRUE(in(watcher.w, "carol"));
    watcher.Start();
    ASSERT_TRUE(in(silent, "dave")); // never reads or answers again
    ASSERT_TRUE(in(sender, "alice"));
    ASSERT_TRUE(in(receiver, "bob"));
    ASSERT_TRUE(StartChat(sender, receiver));
    // A body that stops after 100 of its 10,000 bytes.
    sender.SendRaw(EncodeFrame(OP_FILE, "10000\n") + std::string(100, 'q'));
    ASSERT_TRUE(receiver.WaitFor(OP_FILE));
    auto body = receiver.ReadRaw(10000, 20000);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->substr(0, 100), std::string(100, 'q'));
    EXPECT_EQ(body->substr(100), std::string(9900, '\0'));
    EXPECT_TRUE(receiver.WaitFor(OP_DISCONNECT));
    EXPECT_TRUE(sender.WaitClosed(20000));
    // The watcher sees the silent one go, and stays.
    EXPECT_TRUE(watcher.WaitFor(OP_DIRECTORY_REMOVE, "dave\n", 20000))
        << "the silent member stayed";
    receiver.Send(OP_CHAT_REQUEST, "bob\ncarol\n");
    EXPECT_TRUE(watcher.WaitFor(OP_CHAT_REQUEST, "", 5000));
    EXPECT_FALSE(watcher.w.Closed()) << "a member who answers was dropped";
}

// A receiver that has taken all of a body that came so far waits for its
// sender and answers no keepalive meanwhile (a client reads a body through):
// it is not the silent one, however long the sender takes before its own body
// timeout ends the wait. It gets the body completed with zeros and stays.
TEST(TimeLimitsTest, AReceiverWaitingForAStalledSenderIsNotDroppedAsSilent) {
    TestServer srv([](ServerConfig& c) {
        c.limits.pingIntervalSec = 1;
        c.limits.pingTimeoutSec = 2;
        c.limits.bodyTimeoutSec = 4;
    });
    WireClient sender, receiver;
    ASSERT_TRUE(sender.Login(srv.Port(), "Physics", "alice", "pw-alice"));
    ASSERT_TRUE(receiver.Login(srv.Port(), "Physics", "bob", "pw-bob"));
    ASSERT_TRUE(StartChat(sender, receiver));
    sender.SendRaw(EncodeFrame(OP_FILE, "10000\n") + std::string(100, 'q'));
    ASSERT_TRUE(receiver.WaitFor(OP_FILE));
    auto body = receiver.ReadRaw(10000, 20000);
    ASSERT_TRUE(body) << "the receiver was dropped while it waited for the sender";
    EXPECT_EQ(body->substr(0, 100), std::string(100, 'q'));
    EXPECT_EQ(body->substr(100), std::string(9900, '\0'));
    EXPECT_TRUE(receiver.WaitFor(OP_DISCONNECT));
    EXPECT_TRUE(sender.WaitClosed(20000));
    receiver.Next(3000); // answers its keepalives meanwhile
    EXPECT_FALSE(receiver.Closed()) << "the receiver stays";
}

TEST(SpoolBoundTest, AReceiverThatTakesNoBodiesIsDroppedOnceItsShareOfTheSpoolIsFull) {
    struct Case {
        const char* what;
        // Each case sets one bound to 1 MiB and the other to 1 GiB, so 12 MiB of files can reach
        // only the bound under test.
        std::int64_t perReceiver, perServer;
    } cases[] = {
        {"bound per receiver", 1 << 20, 1ll << 30},
        {"bound for the server", 1ll << 30, 1 << 20},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        TestServer srv([&](ServerConfig& c) {
            // Raised to 16 MiB so that a 3 MiB file is not refused for its size before the spool
            // bound matters.
            c.limits.maxRelayBytes = 16 << 20;
            c.limits.maxSpoolBytesPerReceiver = cs.perReceiver;
            c.limits.maxSpoolBytes = cs.perServer;
        });
        WireClient a, b, watcher;
        ASSERT_TRUE(a.Login(srv.Port(), "Physics", "alice", "pw-alice"));
        ASSERT_TRUE(watcher.Login(srv.Port(), "Physics", "carol", "pw-carol"));
        ASSERT_TRUE(b.Login(srv.Port(), "Physics", "bob", "pw-bob"));
        ASSERT_TRUE(b.SetReceiveBuffer(4096));
        ASSERT_TRUE(StartChat(a, b));
        // Bob reads nothing more; four files of 3 MiB would need 12 MiB of spool.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(a.SendRaw(EncodeFrame(OP_FILE, "3145728\nf.bin\n") +
                                  PatternBytes(3 << 20, unsigned(i))));
        bool gone = false;
        while (!gone) {
            auto m = watcher.Next(10000);
            ASSERT_TRUE(m) << "bob was never dropped";
            gone = m->opcode == OP_DIRECTORY_REMOVE && m->text.rfind("bob\n", 0) == 0;
        }
        // The sender goes on.
        EXPECT_TRUE(a.WaitFor(OP_DISCONNECT));
        // This request follows four bodies on the same connection. It is understood only if the
        // server read all of them off the stream, including what came after bob was dropped.
        a.Send(OP_CHAT_REQUEST, "alice\ncarol\n");
        EXPECT_TRUE(watcher.WaitFor(OP_CHAT_REQUEST));
    }
}

TEST(FloodTest, ALongPasteIntoTheTextPadIsRelayedWholeAndItsSenderStays) {
    TestServer srv;
    WireClient a, b;
    ASSERT_TRUE(a.Login(srv.Port(), "Physics", "alice", "pw-alice"));
    ASSERT_TRUE(b.Login(srv.Port(), "Physics", "bob", "pw-bob"));
    ASSERT_TRUE(StartChat(a, b));
    a.Send(OP_TP_OPEN, "");
    a.Send(OP_TP_REQUEST, "alice\n");
    ASSERT_TRUE(a.WaitFor(OP_TP_QUEUE_END));
    // What a client sends for 60,000 characters pasted into a long text:
    // one frame each, all at once.
    const int kChars = 60000;
    std::string paste;
    for (int i = 0; i < kChars; ++i)
        paste += EncodeFrame(OP_TP_CHAR, std::string("\x1b-A\n") + char('a' + i % 26) + "\n");
    // Sent from a second thread so that bob is read at the same time. Otherwise the whole paste
    // would pile up for him before his first read.
    std::thread tx([&] { a.SendRaw(paste); });
    int got = 0;
    while (got < kChars) {
        auto m = b.Next(10000);
        ASSERT_TRUE(m) << "only " << got << " characters arrived";
        // Adds 1 for a character frame and 0 for any other kind.
        got += m->opcode == OP_TP_CHAR;
    }
    tx.join();
    a.Send(OP_CHAT_TEXT, "alice\ndone\n");
    EXPECT_TRUE(b.WaitFor(OP_CHAT_TEXT));
    EXPECT_FALSE(a.WaitClosed(200));
}

TEST(FloodTest, MembersStayAndChatFlowsWhileOneMemberFloodsGroupChanges) {
    TestServer srv([](ServerConfig& c) {
        for (int i = 0; i < 20; ++i) {
            const std::string n = "m" + std::to_string(i);
            c.accounts.push_back({n, HashPassword("pw-" + n, true), {}});
        }
    });
    // Held by pointer because a Listener cannot be moved, and because its thread and the list of
    // others keep addresses into it.
    std::vector<std::unique_ptr<Listener>> members;
    for (int i = 0; i < 20; ++i) {
        members.push_back(std::make_unique<Listener>());
        const std::string n = "m" + std::to_string(i);
        ASSERT_TRUE(members.back()->w.Login(srv.Port(), "Physics", n, "pw-" + n));
    }
    std::vector<WireClient*> others;
    for (std::size_t i = 1; i < members.size(); ++i)
        others.push_back(&members[i]->w);
    // The group is made before the listeners start, while no other thread is reading these
    // connections.
    ASSERT_TRUE(MakeGroup(members[0]->w, "Study", others));
    for (auto& m : members)
        m->Start();
    // The flooder reads what it gets too, so only its sending is at fault.
    Listener flooder;
    ASSERT_TRUE(flooder.w.Login(srv.Port(), "Physics", "alice", "pw-alice"));
    flooder.Start();
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        std::string batch;
        // Each pair creates a group and leaves it again, so one batch is 4000 frames of group
        // changes.
        for (int i = 0; i < 2000; ++i)
            batch += EncodeFrame(OP_CREATE_GROUP, "x\n") + EncodeFrame(OP_DISCONNECT, "");
        while (flooding && flooder.w.SendRaw(batch)) {
        }
    });
    std::map<std::string, std::chrono::steady_clock::time_point> sent;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
        const std::string text = "m1\nline " + std::to_string(n) + "\n";
        // The time is taken before sending, so the measured delay includes the send. The text is
        // also the key under which the listeners record the arrival.
        sent[text] = std::chrono::steady_clock::now();
        members[1]->w.Send(OP_CHAT_TEXT, text);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Every line reaches every other member within a second of being sent.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    flooding = false;
    // The flood thread may be blocked inside a send, where it cannot see the flag. Shutting the
    // socket down makes that send fail, so the join can return.
    shutdown(flooder.w.Fd(), SHUT_RDWR);
    flood.join();
    for (std::size_t i = 0; i < members.size(); ++i) {
        // m1 sent the lines and is not checked for receiving them.
        if (i == 1)
            continue;
        auto& m = *members[i];
        SCOPED_TRACE(m.w.user);
        EXPECT_FALSE(m.w.Closed()) << "dropped because of another member's traffic";
        // The listeners are still running here, so the map is read under its lock.
        std::lock_guard lock(m.mu);
        for (const auto& [text, at] : sent) {
            auto got = m.lines.find(text);
            ASSERT_NE(got, m.lines.end()) << text << " never arrived";
            EXPECT_LT(got->second - at, std::chrono::seconds(1)) << text << " came late";
        }
    }
}

} // namespace
