#include "backends/chromium/app_focus.h"

#include <algorithm>

#include "platform/thread_name.h"

namespace quillfen::backends {

AppFocus::AppFocus(std::chrono::milliseconds grace) : grace_(grace) {
  if (grace_ > std::chrono::milliseconds::zero())
    graceTimer_ = std::jthread([this](const std::stop_token& stop) {
      NameThisThread("focus-grace");
      TellLossesAfterGrace(stop);
    });
}

AppFocus::~AppFocus() {
  if (graceTimer_.joinable()) {
    graceTimer_.request_stop();
    graceTimer_.join();
  }
}

void AppFocus::SetListener(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(changed);
}

void AppFocus::TakeFromWindows() {
  std::lock_guard lock(mutex_);
  fromWindows_ = true;
  pages_.clear();
}

void AppFocus::SetPage(const void* page, std::optional<bool> focused) {
  std::lock_guard lock(mutex_);
  if (fromWindows_ && page != &windows_) return;
  if (focused) {
    pages_[page] = *focused;
  } else {
    pages_.erase(page);
  }
  if (!pages_.empty()) {
    const bool was = current_;
    current_ = std::any_of(pages_.begin(), pages_.end(), [](const auto& p) { return p.second; });
    if (was && !current_) {
      ++losses_;
      lossRipe_ = grace_ <= std::chrono::milliseconds::zero();
      lost_.notify_all();
    }
  }
  // Told under the lock, so that once SetListener(nullptr) has returned nobody is told.
  if (changed_) changed_();
}

std::optional<bool> AppFocus::TakeChange() {
  std::lock_guard lock(mutex_);
  if (current_ == taken_) return std::nullopt;
  if (!current_ && !lossRipe_) return std::nullopt;
  taken_ = current_;
  return current_;
}

// Each loss not yet taken is told again once its grace is over, when it can be taken.
void AppFocus::TellLossesAfterGrace(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!lost_.wait(lock, stop, [this] { return !current_ && taken_ && !lossRipe_; })) return;
    const std::uint64_t loss = losses_;
    // A new loss starts its own grace; a regain alone does not end this one's.
    if (lost_.wait_for(lock, stop, grace_, [this, loss] { return losses_ != loss; })) continue;
    if (stop.stop_requested()) return;
    if (current_ || !taken_) continue;
    lossRipe_ = true;
    if (changed_) changed_();
    // This loss is told; wait for it to be taken or undone.
    lost_.wait(lock, stop, [this, loss] { return current_ || !taken_ || losses_ != loss; });
  }
}

}  // namespace quillfen::backends
