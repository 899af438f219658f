// The real server against raw frame clients: the class list, logins and the
// snapshot, the live directory, chats and groups, relays, the TextPad token.
#include "WireClient.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> Ops(const std::vector<WireMessage>& frames) {
    std::vector<std::uint8_t> out;
    for (const auto& f : frames)
        out.push_back(f.opcode);
    return out;
}

// One step of a scripted conversation: `from` sends a frame (none when
// null), then `to` (when not null) waits for a frame with opcode `expect`,
// whose text must be `want` (compared as `match` says).
enum class Match { Exact, Prefix, Contains, Any };
struct Step {
    WireClient* from;
    std::uint8_t op;
    std::string text;
    WireClient* to = nullptr;
    std::uint8_t expect = 0;
    std::string want = {};
    Match match = Match::Exact;
};
// A frame that only has to arrive: {nullptr, 0, "", &b, OP_X, kArrives}.
constexpr Match kArrives = Match::Any;

void Converse(const std::vector<Step>& steps) {
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(++n) + ": " +
                     (s.from ? s.from->user + " sends " + OpcodeName(s.op) + " " + s.text : "") +
                     (s.to ? " -> " + s.to->user + " gets " + OpcodeName(s.expect) : ""));
        if (s.from)
            s.from->Send(s.op, s.text);
        if (!s.to)
            continue;
        auto m = s.to->WaitFor(s.expect);
        ASSERT_TRUE(m);
        switch (s.match) {
        case Match::Exact:
            EXPECT_EQ(m->text, s.want);
            break;
        case Match::Prefix:
            EXPECT_EQ(m->text.substr(0, s.want.size()), s.want);
            break;
        case Match::Contains:
            EXPECT_NE(m->text.find(s.want), std::string::npos) << m->text;
            break;
        case Match::Any:
            break;
        }
    }
}

class ServerTest : public ::testing::Test {
protected:
    bool In(WireClient& c, const char* name) {
        return c.Login(srv.Port(), "Physics", name, std::string("pw-") + name);
    }
    TestServer srv;
};

TEST_F(ServerTest, ClassListNamesEachClassWithItsPortThenEndsTheConversation) {
    WireClient c;
    ASSERT_TRUE(c.Connect(srv.ClassListPort()));
    c.Send(OP_CLASS_LIST, "");
    auto head = c.Next();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->opcode, OP_CLASS_LIST);
    EXPECT_EQ(head->text, "1\n");
    auto entry = c.Next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->opcode, OP_CLASS_ENTRY);
    EXPECT_EQ(entry->text,
              "Physics\nIntro course\n127.0.0.1\n" + std::to_string(srv.Port()) + "\n0\n");
    auto end = c.Next();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->opcode, OP_LOGGED_OUT);
    EXPECT_TRUE(c.WaitClosed());
}

TEST_F(ServerTest, TheClassListAndTheClassAreServedOverIPv6AsOverIPv4) {
    WireClient probe;
    if (!probe.Connect6(srv.ClassListPort()))
        GTEST_SKIP() << "no IPv6 loopback on this host";
    probe.Send(OP_CLASS_LIST, "");
    EXPECT_TRUE(probe.WaitFor(OP_LOGGED_OUT));
    WireClient a, b;
    ASSERT_TRUE(a.Connect6(srv.Port()));
    a.Send(OP_LOGIN, "Physics\nalice\npw-alice\n<no subject>\n");
    a.user = "alice";
    ASSERT_TRUE(a.WaitFor(OP_MESSAGE_LIST_END));
    ASSERT_TRUE(In(b, "bob")); // over IPv4
    ASSERT_TRUE(StartChat(a, b));
    a.Send(OP_CHAT_TEXT, "alice\nover six\n");
    auto line = b.WaitFor(OP_CHAT_TEXT);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "alice\nover six\n");
}

TEST(ClassListTest, ClassesServedByOtherHostsAreListedWithTheirHostAndPort) {
    TestServer srv([](ServerConfig& cfg) {
        ClassConfig far;
        far.name = "Art";
        far.description = "Drawing";
        far.host = "art.school.example";
        far.port = 2301;
        far.served = false;
        cfg.classes.push_back(far);
    });
    WireClient c;
    ASSERT_TRUE(c.Connect(srv.ClassListPort()));
    c.Send(OP_CLASS_LIST, "");
    std::vector<std::string> texts;
    while (auto m = c.Next())
        texts.push_back(std::to_string(m->opcode) + ":" + m->text);
    const std::vector<std::string> expected = {
        "1:2\n", "2:Physics\nIntro course\n127.0.0.1\n" + std::to_string(srv.Port()) + "\n0\n",
        "2:Art\nDrawing\nart.school.example\n2301\n0\n", "3:"};
    EXPECT_EQ(texts, expected);
    // Nothing listens for it here: logging into Art on this process is impossible.
    EXPECT_EQ(srv.server->ClassCount(), 1u);
}

TEST_F(ServerTest, LoginRefusalsGiveAReasonAndClose) {
    const std::string longName = "Physics\n" + std::string(1000, 'a') + "\npw-a\n<no subject>\n";
    const std::string wrong = "wrong name or password\n";
    struct Case {
        const char* text;
        std::string reason;
    } cases[] = {
        {longName.c_str(), wrong},                                               // 1,000 characters
        {"Chemistry\nalice\npw-alice\n<no subject>\n", "this server does not hold that class\n"},
        {"Physics\nalice\nwrong\n<no subject>\n", wrong},        // wrong password
        {"Physics\nmallory\npw-mallory\n<no subject>\n", wrong}, // no such account
        {"Physics\n../alice\npw-alice\n<no subject>\n", wrong},  // not a name
        {"Physics\nalice\n", wrong},                             // no password field
    };
    int from = 0;
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.text);
        WireClient c;
        // Each from its own address: a failure makes its address wait.
        ASSERT_TRUE(c.Connect(srv.Port(), "127.0.4." + std::to_string(++from)));
        c.Send(OP_LOGIN, cs.text);
        auto m = c.Next();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->opcode, OP_LOGIN_FAILED);
        EXPECT_EQ(m->text, cs.reason);
        EXPECT_TRUE(c.WaitClosed());
    }
}

TEST_F(ServerTest, SnapshotComesInTheOrderTheClientExpects) {
    WireClient bob;
    ASSERT_TRUE(In(bob, "bob"));
    WireClient alice;
    std::vector<WireMessage> snap;
    ASSERT_TRUE(alice.Login(srv.Port(), "Physics", "alice", "pw-alice", &snap));
    const std::vector<std::uint8_t> expected = {
        OP_URL_LIST,      OP_URL_ENTRY,     OP_URL_ENTRY,    OP_URL_LIST_END,
        OP_MEMBER_LIST,   OP_MEMBER_ENTRY,  OP_MEMBER_ENTRY, OP_MEMBER_ENTRY,
        OP_MEMBER_ENTRY,  OP_MEMBER_ENTRY,  OP_LOGIN_DONE,   OP_DIRECTORY_RESET,
        OP_DIRECTORY_ADD, OP_DIRECTORY_ADD, OP_MESSAGE_LIST, OP_MESSAGE_LIST_END};
    ASSERT_EQ(Ops(snap), expected);
    EXPECT_EQ(snap[0].text, "2\n");
    EXPECT_EQ(snap[1].text, "Syllabus\nhttps://example.org/syllabus\n");
    EXPECT_EQ(snap[4].text, "5\n");
    EXPECT_EQ(snap[5].text, "Physics\nalice\n");
    // Every directory record has its eight fields, none empty.
    for (int i : {12, 13}) {
        FieldReader r(snap[i].text);
        int n = 0;
        while (r.ReadField())
            ++n;
        EXPECT_EQ(n, 8) << snap[i].text;
    }
    EXPECT_EQ(snap[12].text, "alice\nPhysics\nmember\nLobby\n-\nAvailable\n0\n0\n");
    // The member already there learns of the new one, and of her leaving.
    ASSERT_NO_FATAL_FAILURE(
        Converse({{nullptr, 0, "", &bob, OP_DIRECTORY_ADD, "alice\n", Match::Prefix}}));
    alice.Send(OP_LOGOUT, "");
    auto bye = alice.Next();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->opcode, OP_LOGGED_OUT);
    ASSERT_NO_FATAL_FAILURE(
        Converse({{nullptr, 0, "", &bob, OP_DIRECTORY_REMOVE, "alice\n", Match::Prefix}}));
}

TEST_F(ServerTest, SecondLoginUnderTheSameNameReplacesTheFirst) {
    WireClient first, second, bob;
    ASSERT_TRUE(In(first, "alice"));
    ASSERT_TRUE(In(bob, "bob"));
    ASSERT_TRUE(In(second, "alice"));
    EXPECT_TRUE(first.WaitFor(OP_LOGGED_OUT));
    EXPECT_TRUE(first.WaitClosed());
    // The new connection is the one that chats.
    ASSERT_TRUE(StartChat(bob, second));
    Converse({{&second, OP_CHAT_TEXT, "alice\nback again\n", &bob, OP_CHAT_TEXT,
               "alice\nback again\n"}});
}

TEST_F(ServerTest, ChatRelaysOnlyInsideTheSessionAndOnlyAsOneself) {
    WireClient a, b, c;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(In(c, "carol"));
    ASSERT_TRUE(StartChat(a, b));
    ASSERT_NO_FATAL_FAILURE(Converse({
        // Directory: both show as chatting to everyone.
        {nullptr, 0, "", &c, OP_DIRECTORY_UPDATE, "Chatting", Match::Contains},
        {&a, OP_CHAT_TEXT, "bob\nI am bob, honestly\n"}, // impersonation: dropped
        {&a, OP_CHAT_TEXT, "alice\nhello bob\n"},
        {&a, OP_SHOW_URL, "https://example.org/\n"},
        {&c, OP_CHAT_TEXT, "carol\nnot in that chat\n"}, // outside any session: dropped
        {nullptr, 0, "", &b, OP_CHAT_TEXT, "alice\nhello bob\n"},
        {nullptr, 0, "", &b, OP_SHOW_URL, "https://example.org/\n"},
        // A third member asking for a chat with a busy member is refused at once.
        {&c, OP_CHAT_REQUEST, "carol\nalice\n", &c, OP_CHAT_REFUSE, "carol\nalice\n"},
        // One leaving ends the one-to-one chat for both.
        {&b, OP_DISCONNECT, "", &a, OP_DISCONNECT, "", kArrives},
        {nullptr, 0, "", &b, OP_DISCONNECT, "", kArrives},
    }));
    for (auto* w : {&a, &b})
        for (const auto& f : w->skipped)
            EXPECT_EQ(f.text.find("not in that chat"), std::string::npos);
    // After the chat nothing is relayed any more: the request behind the
    // line shows that the server has handled it.
    b.skipped.clear();
    a.Send(OP_CHAT_TEXT, "alice\nafter\n");
    a.Send(OP_CHAT_REQUEST, "alice\nbob\n");
    ASSERT_TRUE(b.WaitFor(OP_CHAT_REQUEST));
    for (const auto& f : b.skipped)
        EXPECT_NE(f.opcode, OP_CHAT_TEXT);
}

TEST_F(ServerTest, AnswersOnlyCountForTheMemberThatWasAsked) {
    WireClient a, b, c;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(In(c, "carol"));
    ASSERT_NO_FATAL_FAILURE(Converse({
        {&a, OP_CHAT_REQUEST, "alice\nbob\n", &b, OP_CHAT_REQUEST, "", kArrives},
        // Carol cannot accept in bob's place, nor accept a request never made to her:
        // her client is put back out of a chat.
        {&c, OP_CHAT_ACCEPT, "alice\nbob\n"},
        {&c, OP_CHAT_ACCEPT, "alice\ncarol\n", &c, OP_DISCONNECT, "", kArrives},
        {&b, OP_CHAT_REFUSE, "alice\nbob\n", &a, OP_CHAT_REFUSE, "alice\nbob\n"},
    }));
    for (const auto& f : a.skipped)
        EXPECT_NE(f.opcode, OP_CHAT_ACCEPT);
    // A late accept after the refusal starts nothing.
    Converse({{&b, OP_CHAT_ACCEPT, "alice\nbob\n", &b, OP_DISCONNECT, "", kArrives}});
}

TEST_F(ServerTest, GroupsJoinThroughTheLeaderAndLeadershipPassesOn) {
    WireClient a, b, c;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(In(c, "carol"));
    ASSERT_NO_FATAL_FAILURE(
        Converse({{&a, OP_CREATE_GROUP, "Optics\n", &a, OP_LEADERSHIP, "alice\n1\n"}}));
    auto group = b.WaitFor(OP_DIRECTORY_ADD);
    while (group && group->text.rfind("Group ", 0) != 0) // carol's own entry comes first
        group = b.WaitFor(OP_DIRECTORY_ADD);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->text.substr(0, 8), "Group #1");
    EXPECT_NE(group->text.find("\nOptics\n"), std::string::npos);

    Converse({
        // Join: the request goes to the leader; only the leader's answer counts.
        {&b, OP_GROUP_REQUEST, "bob\n1\n", &a, OP_GROUP_REQUEST, "bob\n1\n"},
        {&c, OP_GROUP_ACCEPT, "bob\ncarol\n"}, // not the leader: nothing
        {&a, OP_GROUP_ACCEPT, "bob\nalice\n", &b, OP_GROUP_ACCEPT, "", kArrives},
        {&c, OP_GROUP_REQUEST, "carol\n1\n", &a, OP_GROUP_REQUEST, "", kArrives},
        {&a, OP_GROUP_REFUSE, "carol\nalice\n", &c, OP_GROUP_REFUSE, "carol\nalice\n"},
        // A request for a group that does not exist is refused by the server.
        {&c, OP_GROUP_REQUEST, "carol\n7\n", &c, OP_GROUP_REFUSE, "", kArrives},
        // Group chat reaches the other members only.
        {&b, OP_CHAT_TEXT, "bob\nhi group\n", &a, OP_CHAT_TEXT, "bob\nhi group\n"},
        // Explicit transfer: a name outside the group is refused, a member accepted.
        {&a, OP_LEADERSHIP, "carol\n1\n"},
        {&a, OP_LEADERSHIP, "bob\n1\n", &b, OP_LEADERSHIP, "bob\n1\n"},
        {&a, OP_DISCONNECT, "", &a, OP_DISCONNECT, "", kArrives},
        // The last member leaving removes the group from the directory.
        {&b, OP_DISCONNECT, "", &b, OP_DISCONNECT, "", kArrives},
        {nullptr, 0, "", &c, OP_DIRECTORY_REMOVE, "Group #1", Match::Prefix},
    });
}

TEST_F(ServerTest, LeaderWhoVanishesIsSucceededByTheLongestMember) {
    WireClient a, b, c;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(In(c, "carol"));
    ASSERT_TRUE(MakeGroup(a, "Waves", {&b, &c}));
    a.Close(); // connection lost without a word
    Converse({
        {nullptr, 0, "", &b, OP_LEADERSHIP, "bob\n1\n"},
        {&c, OP_CHAT_TEXT, "carol\nstill here\n", &b, OP_CHAT_TEXT, "carol\nstill here\n"},
    });
}

TEST_F(ServerTest, TextPadTokenQueueReleaseTakeAndLateJoiner) {
    WireClient a, b, c, d;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(In(c, "carol"));
    ASSERT_TRUE(In(d, "dave"));
    ASSERT_TRUE(MakeGroup(a, "Notes", {&b, &c}));
    ASSERT_NO_FATAL_FAILURE(Converse({
        {&b, OP_TP_OPEN, "", &a, OP_TP_OPEN, "", kArrives},
        {nullptr, 0, "", &c, OP_TP_OPEN, "", kArrives},
    }));

    // Reads the token announcement that every member gets next.
    auto token = [](WireClient& w) {
        std::string out;
        auto ctl = w.WaitFor(OP_TP_CONTROLLER);
        if (!ctl)
            return std::string("none");
        out = ctl->text.substr(0, ctl->text.size() - 1) + ":";
        while (auto m = w.Next()) {
            if (m->opcode == OP_TP_QUEUE_ENTRY)
                out += m->text.substr(0, m->text.size() - 1) + ",";
            if (m->opcode == OP_TP_QUEUE_END)
                break;
        }
        return out;
    };
    struct Step {
        WireClient* who;
        std::uint8_t op;
        std::string text;
        std::string expected; // holder:queue as everyone sees it
    };
    // The opening announcement: nobody in control.
    for (auto* w : {&a, &b, &c})
        EXPECT_EQ(token(*w), "No One:");
    const Step steps[] = {
        {&b, OP_TP_REQUEST, "bob\n", "bob:"},
        {&c, OP_TP_REQUEST, "carol\n", "bob:carol,"},
        {&a, OP_TP_REQUEST, "alice\n", "bob:carol,alice,"},
        {&c, OP_TP_REQUEST, "carol\n", "bob:alice,"}, // a second request withdraws
        {&b, OP_TP_RELEASE, "bob\n", "alice:"},       // the first waiting takes over
        {&c, OP_TP_REQUEST, "carol\n", "alice:carol,"},
        {&c, OP_TP_RELEASE, "carol\n", ""}, // not the holder: nothing
        {&a, OP_TP_REQUEST, "carol\n", ""}, // naming someone else: nothing
        {&b, OP_TP_TAKE, "bob\n", ""},      // not the leader: nothing
        {&a, OP_TP_RELEASE, "alice\n", "carol:"},
        {&a, OP_TP_TAKE, "alice\n", "alice:"}, // the leader takes it
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.text + " -> " + s.expected);
        s.who->Send(s.op, s.text);
        if (s.expected.empty())
            continue;
        for (auto* w : {&a, &b, &c})
            EXPECT_EQ(token(*w), s.expected);
    }
    ASSERT_NO_FATAL_FAILURE(Converse({
        // Only the holder's edits travel, to the others only.
        {&b, OP_TP_CHAR, "\x1b-A\nx\n"},
        {&a, OP_TP_CHAR, "\x1b-A\ny\n"},
        {&a, OP_TP_CARET, "1\n", &c, OP_TP_CHAR, "\x1b-A\ny\n"},
        {nullptr, 0, "", &c, OP_TP_CARET, "1\n"},
        // A member joining later gets the TextPad opened and the token.
        {&d, OP_GROUP_REQUEST, "dave\n1\n", &a, OP_GROUP_REQUEST, "", kArrives},
        {&a, OP_GROUP_ACCEPT, "dave\nalice\n", &d, OP_GROUP_ACCEPT, "", kArrives},
        {nullptr, 0, "", &d, OP_TP_OPEN2, "", kArrives},
    }));
    EXPECT_EQ(token(d), "alice:");
    // The holder leaving hands the token on; close goes to everyone else.
    Converse({
        {&a, OP_TP_CLOSE, "", &b, OP_TP_CLOSE, "", kArrives},
        {nullptr, 0, "", &d, OP_TP_CLOSE, "", kArrives},
    });
}

TEST_F(ServerTest, RefusedBodiesAreTakenOffAndTheStreamStaysInStep) {
    WireClient a, b;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(StartChat(a, b));
    ASSERT_NO_FATAL_FAILURE(Converse({{&b, OP_TP_OPEN, "", &a, OP_TP_OPEN, "", kArrives}}));
    struct Case {
        const char* what;
        std::uint8_t op;
        std::string text, body;
    } cases[] = {
        {"contents without the token", OP_TP_CONTENTS, "7\n", "5\nhello"},
        {"sound named with ..", OP_SOUND, "4\n../../etc/passwd\n", "\x01\x02\x03\x04"},
        {"sound named with /", OP_SOUND, "4\na/b\n", "abcd"},
        {"sound named with \\", OP_SOUND, "4\na\\b\n", "abcd"},
        {"sound named .", OP_SOUND, "4\n.\n", "abcd"},
        {"sound named ..", OP_SOUND, "4\n..\n", "abcd"},
        {"sound with a control character", OP_SOUND, "4\nx\x1b\n", "abcd"},
        {"sound name of 200 characters", OP_SOUND, "4\n" + std::string(200, 'n') + "\n", "abcd"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        a.SendRaw(EncodeFrame(cs.op, cs.text) + cs.body);
        a.Send(OP_CHAT_TEXT, std::string("alice\nafter ") + cs.what + "\n");
        b.skipped.clear();
        auto line = b.WaitFor(OP_CHAT_TEXT);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text, std::string("alice\nafter ") + cs.what + "\n");
        for (const auto& f : b.skipped)
            EXPECT_NE(f.opcode, cs.op);
    }
}

TEST_F(ServerTest, TextPadContentsFromTheHolderReachTheOthers) {
    WireClient a, b;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(StartChat(a, b));
    // With the token, opening a file keeps it: open, then the contents.
    ASSERT_NO_FATAL_FAILURE(Converse({
        {&a, OP_TP_OPEN, "", &b, OP_TP_OPEN, "", kArrives},
        {&a, OP_TP_REQUEST, "alice\n", &a, OP_TP_QUEUE_END, "", kArrives},
        {&a, OP_TP_OPEN, ""},
    }));
    a.SendRaw(EncodeFrame(OP_TP_CONTENTS, "7\n") + "5\nworld");
    auto head = b.WaitFor(OP_TP_CONTENTS);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->text, "7\n");
    EXPECT_EQ(b.ReadRaw(7), "5\nworld");
}

TEST_F(ServerTest, BodiesAndWhiteboardFramesReachTheOthersByteForByte) {
    WireClient a, b, c;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(In(c, "carol"));
    ASSERT_TRUE(MakeGroup(a, "Drawing", {&b, &c}));
    const std::string bmp = PatternBytes(300000, 7);
    const std::string gsm = PatternBytes(3300, 8);
    const std::string file = PatternBytes(5000, 9);
    struct Item {
        std::uint8_t op;
        std::string text;
        std::string body;
    };
    const std::vector<Item> items = {
        {OP_WB_BLANK, "640\n480\n", ""},
        {OP_WB_LINE, "1\n2\n30\n40\n3\n2\n", ""},
        {OP_WB_FILLED_ELLIPSE, "5\n5\n50\n50\n1\n1\n", ""},
        {OP_WB_TEXT, "10\n20\nlabel\n4\n", ""},
        {OP_WB_IMAGE, "300000\n", bmp},
        {OP_SOUND, "3300\nsound1\n", gsm},
        {OP_FILE, "5000\n", file},
        {OP_WB_CLOSE, "", ""},
    };
    a.Send(OP_FILE, "0\n"); // nothing follows a size below 1, and nothing is relayed
    // Interleaved with another member's chat lines: no line ever lands inside a body.
    for (const auto& it : items) {
        a.SendRaw(EncodeFrame(it.op, it.text) + it.body);
        c.Send(OP_CHAT_TEXT, "carol\nline\n");
    }
    int lines = 0;
    for (const auto& it : items) {
        SCOPED_TRACE(OpcodeName(it.op));
        std::optional<WireMessage> m;
        while ((m = b.Next()) && m->opcode != it.op)
            lines += m->opcode == OP_CHAT_TEXT;
        ASSERT_TRUE(m);
        EXPECT_EQ(m->text, it.text);
        if (!it.body.empty()) {
            EXPECT_EQ(b.ReadRaw(it.body.size()), it.body);
        }
    }
    while (lines < int(items.size())) {
        auto m = b.WaitFor(OP_CHAT_TEXT);
        ASSERT_TRUE(m);
        ++lines;
    }
    // The sender gets none of its own frames back.
    a.Send(OP_PING, "alice\n");
    c.Send(OP_CHAT_TEXT, "carol\nend\n");
    while (auto m = a.Next(2000)) {
        EXPECT_NE(m->opcode, OP_WB_IMAGE);
        EXPECT_NE(m->opcode, OP_FILE);
        if (m->opcode == OP_CHAT_TEXT && m->text == "carol\nend\n")
            break;
    }
}

TEST_F(ServerTest, SenderClosingMidBodyLeavesReceiversInStep) {
    WireClient a, b;
    ASSERT_TRUE(In(a, "alice"));
    ASSERT_TRUE(In(b, "bob"));
    ASSERT_TRUE(StartChat(a, b));
    a.SendRaw(EncodeFrame(OP_FILE, "10000\n") + std::string(4000, 'x'));
    ASSERT_TRUE(b.WaitFor(OP_FILE));
    a.Close();
    // The receiver gets the announced count (the missing part as zeros), then
    // the end of the chat as a frame.
    auto body = b.ReadRaw(10000);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->substr(0, 4000), std::string(4000, 'x'));
    EXPECT_EQ(body->substr(4000), std::string(6000, '\0'));
    EXPECT_TRUE(b.WaitFor(OP_DISCONNECT));
}

} // namespace
