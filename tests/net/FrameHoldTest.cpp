// The frame reader's turn bookkeeping on its own, and the pace a body must
// keep.
#include "net/FrameHold.h"
#include "transfer/BodySink.h"

#include <gtest/gtest.h>

TEST(FrameHoldTest, TurnsAreScheduledOnceAndReadsDeferredPerTurn) {
    CFrameHold hold;
    EXPECT_TRUE(hold.ScheduleTurn());
    EXPECT_FALSE(hold.ScheduleTurn());
    hold.ScheduledTurnRuns();
    EXPECT_TRUE(hold.ScheduleTurn());

    EXPECT_FALSE(hold.InTurn());
    hold.BeginTurn();
    EXPECT_TRUE(hold.InTurn());
    hold.DeferRead();
    EXPECT_TRUE(hold.ReadDeferred());
    hold.EndTurn();
    EXPECT_FALSE(hold.InTurn());
    hold.BeginTurn();
    EXPECT_FALSE(hold.ReadDeferred()) << "a read put off belongs to one turn";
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
