// The production OS-call table's own functions: the wall clock the transport
// measures its 30-second limit with is the C runtime's clock, read cheaply.
#include <gtest/gtest.h>

#include <ctime>

#include "libphy/phy_sys.h"

namespace {

TEST(PhySysReal, WallTimeIsTheCRuntimeClockInWholeSeconds)
{
    for (int i = 0; i < 3; ++i) {
        const time_t before = time(nullptr);
        time_t stored = 0;
        const time_t now = phy_sys_real.wall_time(&stored);
        const time_t after = time(nullptr);
        EXPECT_LE(before, now);
        EXPECT_LE(now, after);
        EXPECT_EQ(now, stored);
        EXPECT_LE(after - before, 1);
    }
    // No place to store is fine.
    const time_t before = time(nullptr);
    EXPECT_LE(before, phy_sys_real.wall_time(nullptr));
}

}  // namespace
