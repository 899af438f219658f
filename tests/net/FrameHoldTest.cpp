// The frame reader's bookkeeping on its own: frames held in order while a
// handler waits, holding stopped by a body frame and by the bound, frames of
// an earlier connection dropped, the handler's own questions told from older
// ones, and a handler whose connection went away meanwhile.
#include "net/FrameHold.h"
#include "net/Opcodes.h"

#include <gtest/gtest.h>

namespace {
WireMessage Frame(std::uint8_t opcode, std::string text = {}) {
    return WireMessage{opcode, std::move(text)};
}
} // namespace

TEST(FrameHoldTest, HeldFramesComeOutInOrderWithTheirOverflows) {
    CFrameHold hold;
    hold.SyncConnection(1);
    hold.Hold(FrameDecoder::Result::Frame, Frame(OP_CHAT_TEXT, "a\n"));
    hold.Hold(FrameDecoder::Result::Overflow, {});
    hold.Hold(FrameDecoder::Result::Frame, Frame(OP_DIRECTORY_ADD, "b\n"));
    EXPECT_EQ(hold.HeldCount(), 3u);

    WireMessage out;
    ASSERT_EQ(hold.TakeHeld(out), FrameDecoder::Result::Frame);
    EXPECT_EQ(out.opcode, OP_CHAT_TEXT);
    EXPECT_EQ(out.text, "a\n");
    EXPECT_EQ(hold.TakeHeld(out), FrameDecoder::Result::Overflow);
    ASSERT_EQ(hold.TakeHeld(out), FrameDecoder::Result::Frame);
    EXPECT_EQ(out.text, "b\n");
    EXPECT_EQ(hold.TakeHeld(out), FrameDecoder::Result::None);
    EXPECT_FALSE(hold.HasHeld());
}

TEST(FrameHoldTest, AFrameWithABodyStopsHoldingUntilItIsTaken) {
    CFrameHold hold;
    hold.SyncConnection(1);
    hold.Hold(FrameDecoder::Result::Frame, Frame(OP_CHAT_TEXT));
    EXPECT_FALSE(hold.HoldingStopped());
    hold.Hold(FrameDecoder::Result::Frame, Frame(OP_FILE, "10\n"));
    EXPECT_TRUE(hold.HoldingStopped());
    EXPECT_TRUE(hold.BlockedByBody());

    WireMessage out;
    hold.TakeHeld(out);
    EXPECT_TRUE(hold.HoldingStopped()); // the body frame is still held
    hold.TakeHeld(out);
    EXPECT_EQ(out.opcode, OP_FILE);
    EXPECT_FALSE(hold.HoldingStopped());
}

TEST(FrameHoldTest, HoldingStopsAtTheBound) {
    CFrameHold hold;
    hold.SyncConnection(1);
    for (std::size_t i = 0; i + 1 < CFrameHold::kMaxHeld; ++i)
        hold.Hold(FrameDecoder::Result::Frame, Frame(OP_CHAT_TEXT));
    EXPECT_FALSE(hold.HoldingStopped());
    hold.Hold(FrameDecoder::Result::Frame, Frame(OP_CHAT_TEXT));
    EXPECT_TRUE(hold.HoldingStopped());
    EXPECT_FALSE(hold.BlockedByBody());
    WireMessage out;
    hold.TakeHeld(out);
    EXPECT_FALSE(hold.HoldingStopped());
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
    CFrameHold hold;
    hold.BeginFrame(OP_WB_IMAGE);
    EXPECT_TRUE(hold.FrameHasBody());
    hold.EndFrame();
    hold.BeginFrame(OP_PING);
    EXPECT_FALSE(hold.FrameHasBody());
}
