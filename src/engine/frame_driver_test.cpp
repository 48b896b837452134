#include "engine/frame_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backends/desktop/system_clocks.h"
#include "engine/component.h"
#include "engine/scene_object.h"
#include "fakes/capturing_log.h"

namespace quillfen {
namespace {

class FrameCounter : public Component {
 public:
  std::atomic<std::uint64_t>* frames = nullptr;
  void OnFrame(double) override { *frames = engine().frameCount(); }
};

TEST(FrameDriverTest, ATaskPostedBetweenFramesRunsBeforeTheNextFrame) {
  ManualClock clock;
  backends::SteadyMonotonicClock steady;
  fakes::CapturingLog log;
  Engine engine(clock, log);
  std::atomic<std::uint64_t> frames{0};
  engine.RegisterScene("Counting", [&frames](Engine& e) {
    e.CreateObject("Counter").AddComponent<FrameCounter>().frames = &frames;
  });
  engine.LoadScene("Counting");
  std::atomic<bool> stop{false};
  // One frame a second: a task that waited for the next frame would run a whole second on.
  std::thread mainThread([&] { RunFramesInRealTime(engine, steady, 1, stop); });

  while (frames.load() == 0) std::this_thread::yield();
  // At a frame's start the count would already be the next frame's.
  const std::uint64_t seen = frames.load();
  std::uint64_t ranInFrame = 0;
  const auto outcome = engine.mainThread().RunAndWait([&] { ranInFrame = engine.frameCount(); },
                                                      std::chrono::seconds(30));
  EXPECT_EQ(outcome, MainThreadQueue::WaitOutcome::Completed);
  EXPECT_EQ(ranInFrame, seen);

  const std::uint64_t seenBeforePost = frames.load();
  std::atomic<std::uint64_t> postedRanIn{0};
  engine.mainThread().Post([&] { postedRanIn = engine.frameCount(); });
  while (postedRanIn.load() == 0) std::this_thread::yield();
  EXPECT_EQ(postedRanIn.load(), seenBeforePost);

  // A task that throws is logged and the driver goes on.
  engine.mainThread().Post([] { throw std::runtime_error("task failed"); });
  std::uint64_t after = 0;
  EXPECT_EQ(engine.mainThread().RunAndWait([&] { after = engine.frameCount(); },
                                           std::chrono::seconds(30)),
            MainThreadQueue::WaitOutcome::Completed);
  EXPECT_EQ(after, seenBeforePost);
  EXPECT_TRUE(log.Contains("task failed"));
  stop = true;
  mainThread.join();
}

}  // namespace
}  // namespace quillfen
