#pragma once
// The system's clocks: the real-time clock and the steady clock.
//   backends::SystemWallClock wall; backends::SteadyMonotonicClock monotonic;

#include "platform/clocks.h"

namespace quillfen::backends {

class SystemWallClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point Now() const override;
};

class SteadyMonotonicClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point Now() const override;
};

}  // namespace quillfen::backends
