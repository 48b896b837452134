/*
 * Tests the relay against a target that can be held shut, so that the queue's state is known
 * instead of left to timing. A test closes the target, sends one line, waits until the relay's
 * thread is stuck with it, and then fills the queue behind it. Where the written lines are
 * checked, the relay is destroyed first: its destructor drains the queue and joins the thread, so
 * the target's vectors can be read without a lock.
 */
#include "gamehost/log_relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace quillfen {
namespace {

// Records each line with the thread that wrote it, and the size of each batch; holds every
// write while `closed`.
class GatedLog : public Log {
 public:
  void WriteAll(std::span<const LogLine> lines) override {
    {
      std::lock_guard lock(mutex_);
      batches_.push_back(lines.size());
    }
    // The lock is given up before this call because the lines pass through Write, which takes the
    // same mutex and would deadlock.
    Log::WriteAll(lines);
  }
  void Write(LogLevel level, std::string_view message) override {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so that WaitUntilEntered returns while the writer is still held at
    // the gate.
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !closed_; });
    lines_.push_back({level, std::string(message), std::this_thread::get_id()});
  }
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }
  void WaitUntilEntered(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= count; });
  }

  struct Line {
    LogLevel level;
    std::string message;
    std::thread::id writer;
  };
  std::vector<Line> lines_;
  std::vector<std::size_t> batches_;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  int entered_ = 0;
};

TEST(LogRelayTest, WritesEveryLineInOrderOnItsOwnThreadBeforeItGoes) {
  GatedLog target;
  {
    LogRelay relay(target);
    auto produce = [&relay](const std::string& who) {
      for (int i = 0; i < 2000; ++i) relay.Info(who + std::to_string(i));
    };
    std::thread a(produce, "a");
    std::thread b(produce, "b");
    relay.Error("main");
    a.join();
    b.join();
  }
  // Two producers with 2000 lines each, plus "main", make 4001.
  ASSERT_EQ(target.lines_.size(), 4001u);
  // Only the order within each producer is fixed, so each has its own counter; how the two
  // interleave is left open.
  int nextA = 0;
  int nextB = 0;
  for (const auto& line : target.lines_) {
    EXPECT_NE(line.writer, std::this_thread::get_id());
    if (line.message == "main") {
      EXPECT_EQ(line.level, LogLevel::Error);
    } else if (line.message[0] == 'a') {
      EXPECT_EQ(line.message, "a" + std::to_string(nextA++));
    } else {
      EXPECT_EQ(line.message, "b" + std::to_string(nextB++));
    }
  }
  EXPECT_EQ(nextA, 2000);
  EXPECT_EQ(nextB, 2000);
}

TEST(LogRelayTest, HoldsAtMostItsBoundWhileTheTargetIsStuck) {
  GatedLog target;
  target.Close();
  LogRelay relay(target);
  relay.Info("first");
  target.WaitUntilEntered(1);  // the relay's thread is stuck in the target with it
  // "first" has already left the queue with its batch, so exactly kMaxQueued lines fit without
  // waiting, and the next one has to wait.
  for (std::size_t i = 0; i < LogRelay::kMaxQueued; ++i) relay.Info("queued");
  std::atomic<bool> accepted{false};
  std::thread late([&] {
    relay.Info("late");
    accepted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(accepted.load());
  // The relay's thread can now finish its batch and take the whole queue, which makes room for the
  // late line.
  target.Open();
  late.join();
  EXPECT_TRUE(accepted.load());
}

// Lines that queue while the target is busy reach it in one batch, not one call each.
TEST(LogRelayTest, LinesThatWaitedReachTheTargetTogether) {
  GatedLog target;
  target.Close();
  {
    LogRelay relay(target);
    relay.Info("first");
    target.WaitUntilEntered(1);
    for (int i = 0; i < 100; ++i) relay.Info("waited " + std::to_string(i));
    target.Open();
  }
  ASSERT_EQ(target.lines_.size(), 101u);
  EXPECT_EQ(target.lines_.back().message, "waited 99");
  // "first" was taken alone, and the 100 others were all queued before the gate opened, so a
  // single swap takes them together.
  EXPECT_EQ(target.batches_, (std::vector<std::size_t>{1, 100}));
}

}  // namespace
}  // namespace quillfen
