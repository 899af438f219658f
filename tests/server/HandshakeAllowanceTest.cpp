// The handshake allowance per address on its own, without a socket or a
// clock: each case is a script of steps at given milliseconds, with what
// each must answer and how many addresses are tracked after it.
#include "server/AddressKey.h"
#include "server/HandshakeAllowance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum class Do { Take, Allows, Forget };

struct Step {
    std::int64_t atMs;
    Do what;
    const char* address = "";
    bool ok = true;    // Take, Allows: the answer
    int tracked = -1;  // addresses tracked after the step (-1: not checked)
};

struct Case {
    const char* name;
    double rate, burst;
    std::size_t maxTracked;
    std::vector<Step> steps;
};

TEST(HandshakeAllowanceTest, Scripts) {
    const Case cases[] = {
        {"a burst, then one more per period; others keep their own",
         2, 3, 100,
         {{0, Do::Take, "10.0.0.1"}, {0, Do::Take, "10.0.0.1"}, {0, Do::Take, "10.0.0.1"},
          {0, Do::Take, "10.0.0.1", false},
          {0, Do::Take, "10.0.0.2", true, 2},
          {499, Do::Take, "10.0.0.1", false},
          {500, Do::Take, "10.0.0.1"},
          {500, Do::Take, "10.0.0.1", false}}},
        {"asking takes nothing; a refused take costs nothing either",
         2, 1, 100,
         {{0, Do::Allows, "10.0.0.1", true, 0}, {0, Do::Allows, "10.0.0.1"},
          {0, Do::Take, "10.0.0.1", true, 1}, {0, Do::Allows, "10.0.0.1", false},
          {100, Do::Take, "10.0.0.1", false}, {200, Do::Take, "10.0.0.1", false},
          {500, Do::Allows, "10.0.0.1"}, {500, Do::Take, "10.0.0.1"}}},
        {"one IPv6 /64 is one address, the next /64 another",
         1, 2, 100,
         {{0, Do::Take, "2001:db8:1:2::1"}, {0, Do::Take, "2001:db8:1:2:ffff::9"},
          {0, Do::Take, "2001:db8:1:2:abcd:1:2:3", false},
          {0, Do::Take, "2001:db8:1:3::1", true, 2}}},
        {"an address whose allowance is full again is forgotten",
         10, 5, 100,
         {{0, Do::Take, "10.0.0.1"}, {0, Do::Take, "10.0.0.2"}, {0, Do::Take, "10.0.0.2"},
          {100, Do::Forget, "", true, 1}, // 10.0.0.1 is back at 5, 10.0.0.2 at 4
          {200, Do::Forget, "", true, 0},
          // forgotten is as good as new: the whole burst again
          {200, Do::Take, "10.0.0.2"}, {200, Do::Take, "10.0.0.2"}, {200, Do::Take, "10.0.0.2"},
          {200, Do::Take, "10.0.0.2"}, {200, Do::Take, "10.0.0.2"},
          {200, Do::Take, "10.0.0.2", false}}},
        {"past the cap a new address is not tracked; room comes as buckets fill",
         1, 2, 2,
         {{0, Do::Take, "10.0.0.1"}, {0, Do::Take, "10.0.0.2", true, 2},
          {0, Do::Take, "10.0.0.3", true, 2}, {0, Do::Take, "10.0.0.3"},
          {0, Do::Take, "10.0.0.3", true, 2},
          {0, Do::Take, "10.0.0.1"}, {0, Do::Take, "10.0.0.1", false}, // tracked ones still limited
          // 10.0.0.2 is full again at 1000 ms: it makes room for 10.0.0.3
          {1000, Do::Take, "10.0.0.3", true, 2}, {1000, Do::Take, "10.0.0.3"},
          {1000, Do::Take, "10.0.0.3", false}}},
    };
    for (const Case& c : cases) {
        HandshakeAllowance a(c.rate, c.burst, c.maxTracked);
        int i = 0;
        for (const Step& s : c.steps) {
            const std::string key = AddressKey(s.address);
            switch (s.what) {
            case Do::Take:
                EXPECT_EQ(a.Take(key, s.atMs), s.ok) << c.name << ", step " << i;
                break;
            case Do::Allows:
                EXPECT_EQ(a.Allows(key, s.atMs), s.ok) << c.name << ", step " << i;
                break;
            case Do::Forget:
                a.Forget(s.atMs);
                break;
            }
            if (s.tracked >= 0) {
                EXPECT_EQ(a.Tracked(), std::size_t(s.tracked)) << c.name << ", step " << i;
            }
            ++i;
        }
    }
}

} // namespace
