#include "engine/frame_driver.h"

#include <chrono>
#include <exception>

namespace quillfen {

void RunFramesInRealTime(Engine& engine, const MonotonicClock& clock, int framesPerSecond,
                         const std::atomic<bool>& stop) {
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / framesPerSecond));
  auto next = clock.Now();
  while (!stop.load()) {
    engine.RunFrame();
    next += period;
    const auto now = clock.Now();
    if (next < now) next = now;
    // A task posted between frames (a game page's call, whose answer waits for it) runs at
    // once instead of at the next frame's start; a scene load it asks for follows it.
    while (!stop.load() && engine.mainThread().WaitForTask(next)) {
      engine.RunHandler([&engine] {
        engine.mainThread().RunPending(
            [](const std::exception_ptr& error) { std::rethrow_exception(error); });
      });
    }
  }
}

}  // namespace quillfen
