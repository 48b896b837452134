#pragma once
// Tasks that other threads hand to the main thread. The engine runs them at the
// start of every frame. A thread that needs the outcome waits for it with a bound,
// and a stop cancels such a wait instead of deadlocking on a main thread that is
// itself waiting for that thread.
//   auto outcome = queue.RunAndWait([&] { controller.logout(); }, 5s, stopToken);

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>

namespace quillfen {

class MainThreadQueue {
 public:
  enum class WaitOutcome { Completed, TimedOut, Cancelled };

  // Any thread. Tasks posted after Shutdown() are dropped.
  void Post(std::function<void()> task);

  // Main thread: runs the tasks posted before this call, in posting order; tasks
  // posted while they run wait for the next call. A task that throws ends only
  // itself: its error goes to onError and the rest of the batch runs.
  void RunPending(const std::function<void(const std::exception_ptr&)>& onError);

  // Any thread but the main one: runs task on the main thread and waits until it has
  // run, the bound has passed or stop is requested. A task that threw rethrows here.
  // After TimedOut or Cancelled the task will not run any more if it had not started.
  WaitOutcome RunAndWait(std::function<void()> task, std::chrono::milliseconds bound,
                         std::stop_token stop = {});

  // Main thread: waits until a task is queued (true) or `deadline` has passed (false, even
  // when a task came just then: it is left to the frame that is due).
  bool WaitForTask(std::chrono::steady_clock::time_point deadline);

  // Cancels every current and future wait and drops the queued tasks.
  void Shutdown();

  std::size_t PendingCount() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::function<void()>> tasks_;
  bool shutDown_ = false;
};

}  // namespace quillfen
