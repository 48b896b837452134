#pragma once
// The engine's time source, injected so that tests step time by hand.
//   ManualClock clock; Engine engine(clock, log); clock.Advance(3.0); engine.RunFrame();

#include <chrono>

#include "platform/clocks.h"

namespace quillfen {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since an arbitrary fixed origin; never decreases.
  virtual double Now() const = 0;
};

class ManualClock : public Clock {
 public:
  double Now() const override { return now_; }
  void Advance(double seconds) { now_ += seconds; }

 private:
  double now_ = 0;
};

// The frame time of a real run: the monotonic clock's seconds since this clock was made.
class MonotonicFrameClock : public Clock {
 public:
  explicit MonotonicFrameClock(const MonotonicClock& clock) : clock_(clock), origin_(clock.Now()) {}
  double Now() const override {
    return std::chrono::duration<double>(clock_.Now() - origin_).count();
  }

 private:
  const MonotonicClock& clock_;
  std::chrono::steady_clock::time_point origin_;
};

}  // namespace quillfen
