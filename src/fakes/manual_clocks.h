#pragma once
// Clocks that move only when a test moves them. Either may be read from any thread while the
// test sets or advances it.
//   ManualWallClock wall(FromIso("2024-05-01T10:00:00Z")); wall.Advance(std::chrono::hours(1));

#include <atomic>
#include <chrono>

#include "platform/clocks.h"

namespace quillfen::fakes {

class ManualWallClock final : public WallClock {
 public:
  // Starts at the Unix epoch unless given a time.
  explicit ManualWallClock(std::chrono::system_clock::time_point start = {});
  std::chrono::system_clock::time_point Now() const override;
  void Set(std::chrono::system_clock::time_point time);
  void Advance(std::chrono::system_clock::duration by);

 private:
  std::atomic<std::chrono::system_clock::rep> ticks_;
};

class ManualMonotonicClock final : public MonotonicClock {
 public:
  // Starts at the steady clock's epoch. Its time points lie in the real steady clock's
  // past, so a wait bounded by one ends at once: it suits code that only reads the clock.
  std::chrono::steady_clock::time_point Now() const override;
  void Advance(std::chrono::steady_clock::duration by);

 private:
  std::atomic<std::chrono::steady_clock::rep> ticks_{0};
};

}  // namespace quillfen::fakes
