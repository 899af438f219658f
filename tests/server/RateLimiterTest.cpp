// A connection's allowances on their own, without a socket or a clock: each
// case is a script of steps at given milliseconds and what each must answer.
#include "server/RateLimiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records draws on the allowance for TLS records, and Charge takes frames off afterwards without a
// yes or no. CaughtUp tells the limiter that the input ran dry, which ends the count towards a
// flood.
enum class Do { Frame, ClassFrame, Records, Charge, Resume, CaughtUp };
using R = RateLimiter::Resume;

// Steps are filled by position, so a Resume has to spell out n and ok before its expected answer,
// as in {1400, Do::Resume, 0, true, R::Wait}. The defaults describe a step that succeeds.
struct Step {
    std::int64_t atMs;
    Do what;
    // Resume and CaughtUp ignore it.
    double n = 0;        // frame bytes, records, or frames charged
    bool ok = true;      // Frame, ClassFrame, Records: taken
    R resume = R::Go;    // Resume
};

struct Case {
    const char* name;
    Limits limits;
    std::vector<Step> steps;
    // A refused take sets the throttle and only a Resume answering Go lifts it; after Wait or
    // Flood it is still on.
    bool throttledAtEnd;
};

// The arguments come in pairs, rate per second and then burst, for frames, class-wide frames and
// bytes. Swapping two neighbours still compiles, so check the order when adding a case. A rate of
// 0 never refills, which keeps a throttle on however late the script resumes.
Limits Make(int frameRate, int frameBurst, int classRate, int classBurst, std::int64_t byteRate,
            std::int64_t byteBurst, std::size_t maxFrame = 100, int floodSec = 10) {
    Limits l;
    l.frameRate = frameRate;
    l.frameBurst = frameBurst;
    l.classFrameRate = classRate;
    l.classFrameBurst = classBurst;
    l.frameByteRate = byteRate;
    l.frameByteBurst = byteBurst;
    l.maxFrameBytes = maxFrame;
    l.floodTimeoutSec = floodSec;
    return l;
}

TEST(RateLimiter, TakesRefillsThrottlesAndResumes) {
    // Times are absolute milliseconds and the sums are meant to be done by hand. With 100 bytes a
    // second and a burst of 1000, a 600-byte frame leaves 400 and the refused one costs nothing;
    // 490 at 1900 is short of the largest frame, 500 at 2000 is enough. A refused record, in
    // contrast, is charged, hence the -1 in the TLS case. The flood time-out must be exceeded, not
    // just reached: throttled at 1000 with 10 s, 11000 still waits and 11001 is a flood. The last
    // two cases differ only in CaughtUp, which moves the start of the count from 1000 to 9000.
    const Case cases[] = {
        {"a full burst at once, then the next frame waits",
         Make(1, 3, 1, 1, 1000, 100000),
         {{1000, Do::Frame, 10}, {1000, Do::Frame, 10}, {1000, Do::Frame, 10},
          {1000, Do::Frame, 10, false}},
         true},
        {"the allowance comes back with time",
         Make(2, 3, 1, 1, 1000, 100000),
         {{1000, Do::Frame, 1}, {1000, Do::Frame, 1}, {1000, Do::Frame, 1},
          {1000, Do::Frame, 1, false},
          {1400, Do::Resume, 0, true, R::Wait}, // 0.8 of a frame back
          {1600, Do::Resume, 0, true, R::Go},
          {1600, Do::Frame, 1}, {1600, Do::Frame, 1, false}},
         true},
        {"class-wide frames have an allowance of their own",
         Make(100, 100, 1, 2, 1000, 100000),
         {{1000, Do::ClassFrame, 1}, {1000, Do::Frame, 1}, {1000, Do::ClassFrame, 1},
          {1000, Do::Frame, 1}, {1000, Do::ClassFrame, 1, false},
          {1500, Do::Resume, 0, true, R::Wait}, {2000, Do::Resume, 0, true, R::Go}},
         false},
        {"over the class-wide allowance past the flood time-out is a flood",
         Make(100, 100, 0, 1, 1000, 100000, 100, 10),
         {{1000, Do::ClassFrame, 1}, {1000, Do::ClassFrame, 1, false},
          {6000, Do::Resume, 0, true, R::Wait}, {11000, Do::Resume, 0, true, R::Wait},
          {11001, Do::Resume, 0, true, R::Flood}},
         true},
        {"too many relayed frames are only slowed, never a flood",
         Make(0, 2, 1, 1, 1000, 100000, 100, 10),
         {{1000, Do::Frame, 1}, {1000, Do::Frame, 1}, {1000, Do::Frame, 1, false},
          {60000, Do::Resume, 0, true, R::Wait}},
         true},
        {"frame bytes count, and resuming needs room for the largest frame",
         Make(100, 100, 1, 1, 100, 1000, 500),
         {{1000, Do::Frame, 600}, {1000, Do::Frame, 600, false},
          {1000, Do::Resume, 0, true, R::Wait}, // 400 left, the largest frame is 500
          {1900, Do::Resume, 0, true, R::Wait}, {2000, Do::Resume, 0, true, R::Go}},
         false},
        {"the largest frame is bounded by the byte burst",
         Make(100, 100, 1, 1, 100, 300, 16384),
         {{1000, Do::Frame, 300}, {1000, Do::Frame, 1, false},
          {3900, Do::Resume, 0, true, R::Wait}, {4000, Do::Resume, 0, true, R::Go}},
         false},
        {"fan-out may take the allowance below zero: the member waits it out",
         Make(10, 10, 1, 1, 1000, 100000),
         {{1000, Do::Frame, 1}, {1000, Do::Charge, 29}, {1000, Do::Frame, 1, false},
          {3000, Do::Resume, 0, true, R::Wait}, // -20 + 20
          {3100, Do::Resume, 0, true, R::Go}},
         false},
        {"TLS records count at the frames' rate, against an allowance of their own",
         Make(10, 5, 1, 1, 1000, 100000),
         {{1000, Do::Records, 5}, {1000, Do::Frame, 1}, {1000, Do::Records, 0},
          {1000, Do::Records, 1, false}, {1100, Do::Resume, 0, true, R::Wait}, // -1 + 1
          {1200, Do::Resume, 0, true, R::Go}},
         false},
        {"an excess that never ran dry counts on towards a flood",
         Make(100, 100, 1, 1, 1000, 100000, 100, 10),
         {{1000, Do::ClassFrame, 1}, {1000, Do::ClassFrame, 1, false},
          {2000, Do::Resume, 0, true, R::Go}, {9000, Do::ClassFrame, 1},
          {9000, Do::ClassFrame, 1, false}, {11001, Do::Resume, 0, true, R::Flood}},
         true},
        {"input that ran dry starts a new count",
         Make(100, 100, 1, 1, 1000, 100000, 100, 10),
         {{1000, Do::ClassFrame, 1}, {1000, Do::ClassFrame, 1, false},
          {2000, Do::Resume, 0, true, R::Go}, {2000, Do::CaughtUp}, {9000, Do::ClassFrame, 1},
          {9000, Do::ClassFrame, 1, false}, {11001, Do::Resume, 0, true, R::Go}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new limiter for each case, so no allowance or throttle carries over from the one
        // before.
        RateLimiter r;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            // The index counts from 0. A failed expectation does not stop the script, so later
            // failures in a case may only follow from its first.
            SCOPED_TRACE("step " + std::to_string(i));
            switch (s.what) {
            case Do::Frame:
            case Do::ClassFrame:
                EXPECT_EQ(r.TakeFrame(c.limits, s.what == Do::ClassFrame, std::size_t(s.n), s.atMs),
                          s.ok);
                break;
            case Do::Records:
                EXPECT_EQ(r.TakeRecords(c.limits, std::uint64_t(s.n), s.atMs), s.ok);
                break;
            case Do::Charge:
                // Nothing to compare here: the charge shows in the steps after it. One frame and
                // 29 charged against a burst of 10 leave -20, which takes over two seconds to
                // repay at 10 a second.
                r.Charge(s.n, 0);
                break;
            case Do::Resume:
                EXPECT_EQ(r.TryResume(c.limits, s.atMs), s.resume);
                break;
            case Do::CaughtUp:
                r.CaughtUp();
                break;
            }
        }
        EXPECT_EQ(r.Throttled(), c.throttledAtEnd);
    }
}

// Once throttled, the cause stays what it was until the connection goes on:
// a later shortfall of another allowance does not turn a slowed paste into a
// flood, or a flood into a paste.
TEST(RateLimiter, TheFirstCauseOfAThrottleHolds) {
    // One ordinary frame empties the frame allowance, while the class-wide one keeps its full
    // burst of 100.
    const Limits l = Make(100, 1, 100, 100, 1000, 100000);
    RateLimiter r;
    EXPECT_TRUE(r.TakeFrame(l, false, 1, 1000));
    EXPECT_FALSE(r.TakeFrame(l, false, 1, 1000));
    EXPECT_FALSE(r.ThrottledClassWide());
    // Refused although no class-wide frame has been taken yet. This second refusal is the one that
    // could overwrite the cause, so the cause is asked for again after it.
    EXPECT_FALSE(r.TakeFrame(l, true, 1, 1000));
    EXPECT_FALSE(r.ThrottledClassWide());
}

} // namespace
