/*
 * Checks how a blocking call on the queue ends: by completion, by the task's error, by a stop
 * request, by its time limit or by shutdown. The test thread plays the main thread and drains the
 * queue, or deliberately doesn't, while async threads wait.
 */
#include "engine/main_thread_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace quillfen {
namespace {

using namespace std::chrono_literals;

TEST(MainThreadQueueTest, RunAndWaitRunsTheTaskOnTheDrainingThreadAndRethrowsItsError) {
  MainThreadQueue queue;
  std::thread::id ranOn;
  auto waiter = std::async(std::launch::async, [&] {
    return queue.RunAndWait([&] { ranOn = std::this_thread::get_id(); }, 10s);
  });
  auto failing = std::async(std::launch::async, [&] {
    return queue.RunAndWait([] { throw std::runtime_error("task failed"); }, 10s);
  });
  // Either task may be queued after a drain has passed, so draining repeats until both waits have
  // ended.
  while (waiter.wait_for(0s) != std::future_status::ready ||
         failing.wait_for(0s) != std::future_status::ready) {
    // The wrapper queued by RunAndWait catches the task's error and keeps it for the waiter, so
    // this callback must stay unused.
    queue.RunPending([](const std::exception_ptr&) { ADD_FAILURE() << "a queued task threw"; });
    std::this_thread::yield();
  }
  EXPECT_EQ(waiter.get(), MainThreadQueue::WaitOutcome::Completed);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(MainThreadQueueTest, StopCancelsAWaitThatTheMainThreadNeverServes) {
  MainThreadQueue queue;
  std::atomic<bool> ran = false;
  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] {
    return queue.RunAndWait([&] { ran = true; }, 1h, stop.get_token());
  });
  while (queue.PendingCount() == 0) std::this_thread::yield();
  stop.request_stop();  // the "main thread" is busy stopping the server, not draining
  EXPECT_EQ(waiter.get(), MainThreadQueue::WaitOutcome::Cancelled);
  // The abandoned entry is still queued; draining it runs the wrapper, which sees the stage and
  // returns without calling the task.
  queue.RunPending([](const std::exception_ptr&) { ADD_FAILURE() << "a queued task threw"; });
  EXPECT_FALSE(ran);  // an abandoned call does not run late
}

TEST(MainThreadQueueTest, BoundAndShutdownEndWaits) {
  MainThreadQueue queue;
  // Nothing drains the queue, so the wait expires and leaves its entry behind. That is why the
  // loop below waits for a count of two.
  EXPECT_EQ(queue.RunAndWait([] {}, 10ms), MainThreadQueue::WaitOutcome::TimedOut);
  auto waiter = std::async(std::launch::async, [&] { return queue.RunAndWait([] {}, 1h); });
  while (queue.PendingCount() < 2) std::this_thread::yield();
  queue.Shutdown();
  EXPECT_EQ(waiter.get(), MainThreadQueue::WaitOutcome::Cancelled);
  // Shutdown makes this return before queueing anything, so the one-hour limit never comes into
  // play.
  EXPECT_EQ(queue.RunAndWait([] {}, 1h), MainThreadQueue::WaitOutcome::Cancelled);
}

}  // namespace
}  // namespace quillfen
