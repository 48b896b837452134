/*
 * Checks that the engine's real-time clock reads zero when made and then counts fractional seconds
 * as a hand-stepped monotonic clock advances.
 */
#include "engine/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "fakes/manual_clocks.h"

namespace quillfen {
namespace {

TEST(MonotonicFrameClockTest, CountsTheMonotonicClocksSecondsSinceItWasMade) {
  using std::chrono::milliseconds;
  fakes::ManualMonotonicClock monotonic;
  monotonic.Advance(std::chrono::hours(5));  // what passed before the engine started
  const MonotonicFrameClock clock(monotonic);
  // The five hours already on the monotonic clock became the origin, so they cancel out.
  EXPECT_EQ(clock.Now(), 0.0);
  monotonic.Advance(milliseconds(1500));
  EXPECT_DOUBLE_EQ(clock.Now(), 1.5);
  monotonic.Advance(milliseconds(16));
  EXPECT_DOUBLE_EQ(clock.Now(), 1.516);
  EXPECT_THROW(monotonic.Advance(milliseconds(-1)), std::logic_error) << "it never goes back";
}

}  // namespace
}  // namespace quillfen
