#pragma once
// A log that hands its lines to another log on a thread of its own, in the order they came and
// gathered into batches (one WriteAll each), so that a thread logging on its hot path (the game
// server's trace of every package answer) does not wait for each line to reach the disk. The
// destructor writes what is still queued.
//   LogRelay relay(engine.log());
//   relay.Info("1");  // written by the relay's thread a moment later

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace quillfen {

class LogRelay : public Log {
 public:
  explicit LogRelay(Log& target);
  ~LogRelay() override;
  LogRelay(const LogRelay&) = delete;
  LogRelay& operator=(const LogRelay&) = delete;

  // Waits only when kMaxQueued lines are already waiting, which bounds the memory held.
  void Write(LogLevel level, std::string_view message) override;

  static constexpr std::size_t kMaxQueued = 4096;
  // How long the relay's thread gathers lines after a batch before it writes them. Longer than
  // a large answer takes (a 3 MB file, about 3 ms): while answers keep coming, the thread
  // wakes once a gather, on its own, and the serving thread never has to wake it.
  static constexpr std::chrono::milliseconds kGather{10};

 private:
  void Run();

  Log& target_;
  std::mutex mutex_;
  // Plain condition variables: a notify without a waiter costs no system call.
  std::condition_variable queued_;
  std::condition_variable room_;
  std::vector<LogLine> queue_;
  bool ending_ = false;
  bool sleeping_ = false;  // the relay's thread waits for a first line and must be woken
  std::thread thread_;     // last: it starts once the rest is made
};

}  // namespace quillfen
