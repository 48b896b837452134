#include "engine/frame_driver.h"

#include <chrono>
#include <thread>

namespace quillfen {

void RunFramesInRealTime(Engine& engine, int framesPerSecond, const std::atomic<bool>& stop) {
  using std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<steady_clock::duration>(
      std::chrono::duration<double>(1.0 / framesPerSecond));
  auto next = steady_clock::now();
  while (!stop.load()) {
    engine.RunFrame();
    next += period;
    const auto now = steady_clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace quillfen
