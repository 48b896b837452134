#pragma once
// Drives an engine in real time at a fixed rate until stopped.

#include <atomic>

#include "engine/engine.h"
#include "platform/clocks.h"

namespace quillfen {

// Runs frames at `framesPerSecond` until `stop` becomes true. A frame that runs
// late is not made up for: the next one starts a full period after it. Between frames
// it waits on the main-thread queue, so a posted task runs at once. `clock` paces the frames.
void RunFramesInRealTime(Engine& engine, const MonotonicClock& clock, int framesPerSecond,
                         const std::atomic<bool>& stop);

}  // namespace quillfen
