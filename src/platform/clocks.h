#pragma once
// The two kinds of time, each read through its own interface so that tests can set it by hand:
// the wall clock for calendar times (event stamps, log lines, HTTP dates, token expiry), the
// monotonic clock for intervals and deadlines (back-off, grace periods, frame pacing).
//   const auto deadline = monotonic.Now() + std::chrono::seconds(2);

#include <chrono>

namespace quillfen {

class WallClock {
 public:
  virtual ~WallClock() = default;
  // May jump, forwards or back, when the system's time is set.
  virtual std::chrono::system_clock::time_point Now() const = 0;
};

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // Never decreases. Its time points are those of std::chrono::steady_clock, so that a
  // deadline taken from it can bound a wait on a condition variable.
  virtual std::chrono::steady_clock::time_point Now() const = 0;
};

}  // namespace quillfen
