#include "gamehost/log_relay.h"

namespace quillfen {

LogRelay::LogRelay(Log& target) : target_(target), thread_([this] { Run(); }) {}

LogRelay::~LogRelay() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  queued_.notify_one();
  thread_.join();
}

void LogRelay::Write(LogLevel level, std::string_view message) {
  bool wasEmpty;
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < kMaxQueued; });
    wasEmpty = queue_.empty();
    queue_.emplace_back(level, std::string(message));
  }
  if (wasEmpty) queued_.notify_one();
}

void LogRelay::Run() {
  std::vector<std::pair<LogLevel, std::string>> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // At the end the lines still queued are written before the thread ends.
      queued_.wait(lock, [this] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;
      batch.swap(queue_);
    }
    room_.notify_all();
    for (const auto& [level, message] : batch) {
      try {
        target_.Write(level, message);
      } catch (...) {
        // A line that cannot be written is lost, as it would be for its caller.
      }
    }
    batch.clear();
  }
}

}  // namespace quillfen
