/*
 * Keeps each clock's time as an atomic count of that clock's own ticks, which Now() turns back
 * into a time point.
 */
#include "fakes/manual_clocks.h"

#include <stdexcept>

namespace quillfen::fakes {

ManualWallClock::ManualWallClock(std::chrono::system_clock::time_point start)
    : ticks_(start.time_since_epoch().count()) {}

std::chrono::system_clock::time_point ManualWallClock::Now() const {
  return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(ticks_.load()));
}

void ManualWallClock::Set(std::chrono::system_clock::time_point time) {
  ticks_.store(time.time_since_epoch().count());
}

// A negative duration is accepted here, so wall time can move backwards.
void ManualWallClock::Advance(std::chrono::system_clock::duration by) { ticks_ += by.count(); }

std::chrono::steady_clock::time_point ManualMonotonicClock::Now() const {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks_.load()));
}

void ManualMonotonicClock::Advance(std::chrono::steady_clock::duration by) {
  // Checked before the count changes, so a refused step leaves the time as it was; zero is
  // allowed.
  if (by.count() < 0) throw std::logic_error("ManualMonotonicClock: time cannot go back");
  ticks_ += by.count();
}

}  // namespace quillfen::fakes
