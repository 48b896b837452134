#include "engine/main_thread_queue.h"

#include <exception>
#include <memory>

namespace quillfen {

void MainThreadQueue::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (shutDown_) return;
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();  // a frame driver waiting between frames runs it at once
}

bool MainThreadQueue::WaitForTask(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // A task that is there when the deadline passes is left to the frame that is due.
  while (tasks_.empty()) {
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
  }
  return true;
}

void MainThreadQueue::RunPending(const std::function<void(const std::exception_ptr&)>& onError) {
  std::size_t count;
  {
    std::lock_guard lock(mutex_);
    count = tasks_.size();
  }
  // Tasks posted while these run wait for the next frame, so a task that posts
  // itself again cannot starve the frame.
  for (std::size_t i = 0; i < count; ++i) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      onError(std::current_exception());
    }
  }
}

namespace {

// Shared between the waiting thread and the task, which may outlive the wait.
struct CallState {
  enum class Stage { Queued, Running, Done, Abandoned };
  Stage stage = Stage::Queued;
  std::exception_ptr error;
};

}  // namespace

MainThreadQueue::WaitOutcome MainThreadQueue::RunAndWait(std::function<void()> task,
                                                         std::chrono::milliseconds bound,
                                                         std::stop_token stop) {
  auto state = std::make_shared<CallState>();
  {
    std::lock_guard lock(mutex_);
    if (shutDown_) return WaitOutcome::Cancelled;
    tasks_.push_back([this, state, task = std::move(task)] {
      {
        std::lock_guard lock(mutex_);
        if (state->stage == CallState::Stage::Abandoned) return;
        state->stage = CallState::Stage::Running;
      }
      std::exception_ptr error;
      try {
        task();
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        state->error = error;
        state->stage = CallState::Stage::Done;
      }
      changed_.notify_all();
    });
  }
  changed_.notify_all();  // a frame driver waiting between frames runs it at once

  std::unique_lock lock(mutex_);
  const bool done = changed_.wait_for(
      lock, stop, bound, [&] { return state->stage == CallState::Stage::Done || shutDown_; });
  if (state->stage == CallState::Stage::Done) {
    if (state->error) std::rethrow_exception(state->error);
    return WaitOutcome::Completed;
  }
  // A task already running cannot be taken back; it finishes on the main thread
  // and its outcome is dropped.
  if (state->stage == CallState::Stage::Queued) state->stage = CallState::Stage::Abandoned;
  if (!done && !stop.stop_requested()) return WaitOutcome::TimedOut;
  return WaitOutcome::Cancelled;
}

void MainThreadQueue::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    tasks_.clear();
  }
  changed_.notify_all();
}

std::size_t MainThreadQueue::PendingCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace quillfen
