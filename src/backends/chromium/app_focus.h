#pragma once
// The app's focus as its windows report it: the app has focus while one of its open pages
// is focused and visible, or, where the window system tells, while one of its windows is the
// desktop's active one. With no page open the last focus stands (a page closed for a
// scene change takes no focus away). Focus moving between the app's own pages is no change:
// the page coming to the front gains it only after the one going behind has lost it, and
// a page that closes hands it back only as the page behind regains it, so a loss counts
// only once no page has regained the focus within a short grace. Pages report from the
// reader thread; the host takes the changes on the main thread.
//   focus.SetPage(this, true);  ...  if (auto hasFocus = focus.TakeChange()) ...

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace quillfen::backends {

class AppFocus {
 public:
  // Long enough for a page in front to take the focus over from the one it covers or
  // uncovers, even on a busy machine; short beside what a member notices.
  static constexpr std::chrono::milliseconds kGrace{250};

  explicit AppFocus(std::chrono::milliseconds grace = kGrace);
  ~AppFocus();
  AppFocus(const AppFocus&) = delete;
  AppFocus& operator=(const AppFocus&) = delete;

  // Any thread. `changed` runs on the reporting thread, or on this object's own once a
  // loss has outlasted the grace, under this object's lock, whenever the focus may have
  // changed; it must not call back into this object. Empty: nobody is told. Once this
  // returns, the listener it replaced is not called any more.
  void SetListener(std::function<void()> changed);

  // Any thread: a page's focus, or its end (nullopt).
  void SetPage(const void* page, std::optional<bool> focused);
  // Any thread: whether one of the app's windows is the desktop's active window, where the
  // window system says so; it counts as one page that holds all of them.
  void SetWindowsActive(bool active) { SetPage(&windows_, active); }
  // Any thread: from now on the window system's report alone counts, and the pages' are
  // not looked at (a page's focus does not follow its window on every desktop).
  void TakeFromWindows();

  // Main thread: the focus if it differs from what the last call returned (at first,
  // from having focus, as an app starts); a loss only once it has outlasted the grace.
  std::optional<bool> TakeChange();

 private:
  void TellLossesAfterGrace(const std::stop_token& stop);

  const std::chrono::milliseconds grace_;
  std::mutex mutex_;
  std::condition_variable_any lost_;
  std::function<void()> changed_;
  std::map<const void*, bool> pages_;
  const char windows_ = 0;  // the key of the windows' report
  bool fromWindows_ = false;
  bool current_ = true;
  bool taken_ = true;
  // Counts the losses, so that the timer knows a loss from the next one; a loss is ripe
  // once its grace has passed without another loss (at once when there is no grace). The
  // grace is the timer's wait, so nothing here reads the time.
  std::uint64_t losses_ = 0;
  bool lossRipe_ = false;
  std::jthread graceTimer_;  // last, so that it stops before the members it reads go
};

}  // namespace quillfen::backends
