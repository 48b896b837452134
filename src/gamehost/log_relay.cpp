#include "gamehost/log_relay.h"

#include "platform/thread_name.h"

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
  bool wake;
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < kMaxQueued; });
    queue_.push_back(LogLine{level, std::string(message)});
    wake = sleeping_ || queue_.size() >= kMaxQueued / 2;
    if (wake) sleeping_ = false;
  }
  if (wake) queued_.notify_one();
}

void LogRelay::Run() {
  NameThisThread("log-relay");
  std::vector<LogLine> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      // At the end the lines still queued have been written.
      if (ending_) return;
      sleeping_ = true;
      queued_.wait(lock, [this] { return ending_ || !queue_.empty(); });
      sleeping_ = false;
      continue;
    }
    batch.swap(queue_);
    lock.unlock();
    room_.notify_all();
    try {
      target_.WriteAll(batch);
    } catch (...) {
      // Lines that cannot be written are lost, as they would be for their callers.
    }
    batch.clear();
    lock.lock();
    // While lines keep coming they are gathered a moment rather than each waking this thread;
    // the first line after a quiet spell wakes it.
    queued_.wait_for(lock, kGather, [this] { return ending_ || queue_.size() >= kMaxQueued / 2; });
  }
}

}  // namespace quillfen
