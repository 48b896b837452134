/*
 * Answers the platform's clock interfaces from the standard library's own clocks, without keeping
 * any state.
 */
#include "backends/desktop/system_clocks.h"

namespace quillfen::backends {

std::chrono::system_clock::time_point SystemWallClock::Now() const {
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point SteadyMonotonicClock::Now() const {
  return std::chrono::steady_clock::now();
}

}  // namespace quillfen::backends
