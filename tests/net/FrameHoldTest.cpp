// The frame reader's bookkeeping on its own: frames held in order while a
// handler waits, holding stopped by a body frame and by the bound, frames of
// an earlier connection dropped, the handler's own questions told from older
// ones, and a handler whose connection went away meanwhile.
#include "messages/BodySink.h"
#include "net/FrameHold.h"
#include "net/Opcodes.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {
WireMessage Frame(std::uint8_t opcode, std::string text = {}) {
    return WireMessage{opcode, std::move(text)};
}
} // namespace

TEST(FrameHoldTest, HeldFramesComeOutInOrderWithTheirOverflowsAndBodies) {
    CFrameHold hold;
    hold.SyncConnection(1);
    hold.Hold(FrameDecoder::Result::Frame, Frame(OP_CHAT_TEXT, "a\n"));
    EXPECT_EQ(hold.BodyWanted(), 0);
    hold.Hold(FrameDecoder::Result::Overflow, {});
    hold.Hold(FrameDecoder::Result::Frame, Frame(OP_FILE, "5\n"));
    EXPECT_EQ(hold.BodyWanted(), 5);
    hold.HoldBody("abc", 3);
    EXPECT_EQ(hold.BodyWanted(), 2);
    hold.HoldBody("de", 2);
    EXPECT_EQ(hold.BodyWanted(), 0);
    hold.Hold(FrameDecoder::Result::Frame, Frame(OP_DIRECTORY_ADD, "b\n"));
    EXPECT_EQ(hold.HeldCount(), 4u);
    EXPECT_FALSE(hold.HoldingStopped());

    WireMessage out;
    std::string body;
    ASSERT_EQ(hold.TakeHeld(out, body), FrameDecoder::Result::Frame);
    EXPECT_EQ(out.opcode, OP_CHAT_TEXT);
    EXPECT_EQ(out.text, "a\n");
    EXPECT_EQ(body, "");
    EXPECT_EQ(hold.TakeHeld(out, body), FrameDecoder::Result::Overflow);
    ASSERT_EQ(hold.TakeHeld(out, body), FrameDecoder::Result::Frame);
    EXPECT_EQ(out.opcode, OP_FILE);
    EXPECT_EQ(body, "abcde");
    ASSERT_EQ(hold.TakeHeld(out, body), FrameDecoder::Result::Frame);
    EXPECT_EQ(out.text, "b\n");
    EXPECT_EQ(hold.TakeHeld(out, body), FrameDecoder::Result::None);
    EXPECT_FALSE(hold.HasHeld());
}

namespace {
// Holds `bytes` behind the last held frame as the reader does: only as many
// at a time as the hold asks for. Returns how many it took.
std::size_t HoldWhatIsWanted(CFrameHold& hold, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && !hold.HoldingStopped()) {
        const std::int64_t want = hold.BodyWanted();
        if (want <= 0)
            break;
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, want);
        hold.HoldBody(bytes.data() + at, n);
        at += n;
    }
    return at;
}

const std::string kEntry = "4\namy\npat\nNotes~1_0_2_\nx\ny\n0\n0\n1\n";
const std::string kReplyBytes =
    "6\nhello\0" + std::string("b.bmp\n1\n3\nBMP") + "n.txt\n3\n0\n" + "m.txt\n3\n2\nzz";
} // namespace

TEST(FrameHoldTest, AHeldReadReplyIsFollowedToItsEnd) {
    CFrameHold hold;
    hold.SyncConnection(1);
    hold.Hold(FrameDecoder::Result::Frame, Frame(OP_READ_MESSAGE, kEntry));
    const std::string after(1, static_cast<char>(OP_PING));
    EXPECT_EQ(HoldWhatIsWanted(hold, kReplyBytes + after), kReplyBytes.size())
        << "the bytes after the reply are frames again";
    EXPECT_FALSE(hold.HoldingStopped());
    EXPECT_EQ(hold.BodyWanted(), 0);
    WireMessage out;
    std::string body;
    ASSERT_EQ(hold.TakeHeld(out, body), FrameDecoder::Result::Frame);
    EXPECT_EQ(body, kReplyBytes) << "all of it goes to the handler";
}

TEST(FrameHoldTest, AHeldReadReplyItsHandlerMayRefuseStopsHolding) {
    struct Case {
        const char* what;
        std::string entry;
        std::string bytes;
    };
    const Case cases[] = {
        {"count past the bound", "1\na\nk\nS~0_0_5000_\nx\ny\n0\n0\n1\n", ""},
        {"negative count", "1\na\nk\nS~0_-1_0_\nx\ny\n0\n0\n1\n", ""},
        {"length no number", kEntry, "abc\n"},
        {"length line too long", kEntry, std::string(80, '1')},
        {"negative size", kEntry, std::string("6\nhello\0b.bmp\n1\n-3\n", 19)},
        {"name line too long", kEntry,
         std::string("6\nhello\0", 8) + std::string(kMaxHeldNameLine, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFrameHold hold;
        hold.SyncConnection(1);
        hold.Hold(FrameDecoder::Result::Frame, Frame(OP_READ_MESSAGE, c.entry));
        HoldWhatIsWanted(hold, c.bytes + std::string(100, 'x'));
        EXPECT_TRUE(hold.HoldingStopped());
        EXPECT_EQ(hold.BodyWanted(), 0);
        WireMessage out;
        std::string body;
        hold.TakeHeld(out, body);
        EXPECT_FALSE(hold.HoldingStopped());
    }
}

// A name its reader reports as too long (but still reads past) does not stop the hold.
TEST(FrameHoldTest, AnOverLongAttachmentNameIsFollowedLikeItsReader) {
    CFrameHold hold;
    hold.SyncConnection(1);
    hold.Hold(FrameDecoder::Result::Frame,
              Frame(OP_READ_MESSAGE, "1\na\nk\nS~0_0_1_\nx\ny\n0\n0\n1\n"));
    const std::string reply = std::string("2\nt\0", 4) + std::string(200, 'n') + "\n3\n4\nabcd";
    EXPECT_EQ(HoldWhatIsWanted(hold, reply + "next"), reply.size());
    EXPECT_FALSE(hold.HoldingStopped());
    EXPECT_EQ(hold.BodyWanted(), 0);
}

TEST(FrameHoldTest, TheBoundCountsFramesAndBodies) {
    CFrameHold hold;
    hold.SyncConnection(1);
    hold.Hold(FrameDecoder::Result::Frame,
              Frame(OP_FILE, std::to_string(CFrameHold::kMaxHeldBytes)));
    const std::string piece(1 << 20, 'x');
    while (hold.BodyWanted() > 0 && !hold.OverBound())
        hold.HoldBody(piece.data(), std::min<std::size_t>(piece.size(), hold.BodyWanted()));
    EXPECT_TRUE(hold.OverBound()) << "the body and its frame are more than the bound";
    WireMessage out;
    std::string body;
    hold.TakeHeld(out, body);
    EXPECT_FALSE(hold.OverBound());

    for (std::size_t held = 0; held <= CFrameHold::kMaxHeldBytes; held += kMaxInboundFrame)
        hold.Hold(FrameDecoder::Result::Overflow, {});
    EXPECT_TRUE(hold.OverBound());
}

TEST(FrameHoldTest, FramesOfAnEarlierConnectionAreDropped) {
    CFrameHold hold;
    hold.SyncConnection(1);
    hold.Hold(FrameDecoder::Result::Frame, Frame(OP_SOUND, "5\nx\n"));
    hold.SyncConnection(1);
    EXPECT_TRUE(hold.HasHeld());
    hold.SyncConnection(2);
    EXPECT_FALSE(hold.HasHeld());
    EXPECT_FALSE(hold.HoldingStopped());
}

TEST(FrameHoldTest, OnlyTheRunningHandlersQuestionsCount) {
    CFrameHold hold;
    // A question open before the turn (the user's own) is not the handler's.
    EXPECT_FALSE(hold.OpenQuestion());
    hold.BeginTurn(1, 1);
    EXPECT_FALSE(hold.InHandlersQuestion(1));
    EXPECT_TRUE(hold.OpenQuestion()); // the handler's first
    EXPECT_TRUE(hold.InHandlersQuestion(1));
    EXPECT_FALSE(hold.OpenQuestion()); // a second one inside it
    hold.CloseQuestion();
    hold.CloseQuestion();
    EXPECT_FALSE(hold.InHandlersQuestion(1));
    // An event loop the handler runs itself counts as well.
    EXPECT_TRUE(hold.InHandlersQuestion(2));
    hold.EndTurn();
    hold.CloseQuestion();
    EXPECT_FALSE(hold.InTurn());
}

TEST(FrameHoldTest, AHandlerBackFromItsQuestionSeesItsConnectionGone) {
    CFrameHold hold;
    EXPECT_FALSE(hold.ConnectionGone(5, 1)); // no turn
    hold.BeginTurn(4, 1);
    EXPECT_FALSE(hold.ConnectionGone(4, 1));
    hold.OpenQuestion();
    // While the question is up, sends belong to whatever connection is current.
    EXPECT_FALSE(hold.ConnectionGone(5, 1));
    hold.CloseQuestion();
    EXPECT_TRUE(hold.ConnectionGone(5, 1));
    hold.EndTurn();
    EXPECT_FALSE(hold.ConnectionGone(5, 1));
}

TEST(FrameHoldTest, TurnsAreScheduledOnceAndReadsDeferredPerTurn) {
    CFrameHold hold;
    EXPECT_TRUE(hold.ScheduleTurn());
    EXPECT_FALSE(hold.ScheduleTurn());
    hold.ScheduledTurnRuns();
    EXPECT_TRUE(hold.ScheduleTurn());

    hold.BeginTurn(1, 1);
    const unsigned serial = hold.TurnSerial();
    hold.DeferRead();
    EXPECT_TRUE(hold.ReadDeferred());
    hold.EndTurn();
    hold.BeginTurn(1, 1);
    EXPECT_FALSE(hold.ReadDeferred());
    EXPECT_NE(hold.TurnSerial(), serial);
}

TEST(FrameHoldTest, TheFramesThatAnnounceABody) {
    for (int op = 0; op < 256; ++op) {
        const bool body = op == OP_READ_MESSAGE || op == OP_WB_IMAGE || op == OP_SOUND ||
                          op == OP_FILE || op == OP_TP_CONTENTS;
        EXPECT_EQ(AnnouncesBody(static_cast<std::uint8_t>(op)), body) << op;
    }
}

TEST(FrameHoldTest, AReplyLayoutFollowsPiecesOfAnySize) {
    for (std::size_t piece : {1u, 3u, 7u, 1000u}) {
        CReplyLayout layout(kEntry);
        for (std::size_t at = 0; at < kReplyBytes.size(); at += piece) {
            EXPECT_EQ(layout.Status(), CReplyLayout::State::Reading) << piece << " " << at;
            layout.Take(kReplyBytes.data() + at, std::min(piece, kReplyBytes.size() - at));
        }
        EXPECT_EQ(layout.Status(), CReplyLayout::State::Done) << piece;
        EXPECT_EQ(layout.Wanted(), 0);
    }
    CReplyLayout none("1\na\nk\nS\nx\ny\n0\n0\n0\n");
    none.Take("0\n", 2);
    EXPECT_EQ(none.Status(), CReplyLayout::State::Done) << "no text, no attachments";
}

TEST(FrameHoldTest, ABodyMustBringTheMinimumRateInEverySpan) {
    constexpr int kLimitMs = 1000; // a span must bring kMinBodyRate bytes
    CBodyPace pace(kLimitMs);
    // A trickle never starts the clock afresh, however often it comes.
    for (int i = 1; i < kMinBodyRate; ++i)
        EXPECT_FALSE(pace.Count(1)) << i;
    // A span's worth does, and the count begins again.
    EXPECT_TRUE(pace.Count(1));
    EXPECT_FALSE(pace.Count(kMinBodyRate - 1));
    EXPECT_TRUE(pace.Count(kMinBodyRate * 5));
    // The span follows the limit: 30 KiB in 30 s.
    EXPECT_EQ(CBodyPace::SpanBytes(30'000), 30 * 1024);
}
