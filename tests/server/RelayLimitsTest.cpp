// What one member's sending does to the others: nothing it sends reaches
// them as more or other frames than it sent, and a member who sends faster
// than the group reads is slowed, without the group being dropped for it.
#include "WireClient.h"

#include "server/Auth.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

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

} // namespace
