#include "backends/chromium/app_focus.h"

#include <algorithm>

namespace quillfen::backends {

void AppFocus::SetListener(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(changed);
}

void AppFocus::SetPage(const void* page, std::optional<bool> focused) {
  std::lock_guard lock(mutex_);
  if (focused) {
    pages_[page] = *focused;
  } else {
    pages_.erase(page);
  }
  if (!pages_.empty()) {
    current_ = std::any_of(pages_.begin(), pages_.end(), [](const auto& p) { return p.second; });
  }
  // Told under the lock, so that once SetListener(nullptr) has returned nobody is told.
  if (changed_) changed_();
}

std::optional<bool> AppFocus::TakeChange() {
  std::lock_guard lock(mutex_);
  if (current_ == taken_) return std::nullopt;
  taken_ = current_;
  return current_;
}

}  // namespace quillfen::backends
