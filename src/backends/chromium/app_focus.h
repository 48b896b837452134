#pragma once
// The app's focus as its windows report it: the app has focus while one of its open pages
// is focused and visible. With no page open the last focus stands (a page closed for a
// scene change takes no focus away). Pages report from the reader thread; the host takes
// the changes on the main thread.
//   focus.SetPage(this, true);  ...  if (auto hasFocus = focus.TakeChange()) ...

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace quillfen::backends {

class AppFocus {
 public:
  // Any thread. `changed` runs on the reporting thread, under this object's lock, whenever
  // the focus may have changed; it must not call back into this object. Empty: nobody is
  // told. Once this returns, the listener it replaced is not called any more.
  void SetListener(std::function<void()> changed);

  // Any thread: a page's focus, or its end (nullopt).
  void SetPage(const void* page, std::optional<bool> focused);

  // Main thread: the focus if it differs from what the last call returned (at first,
  // from having focus, as an app starts).
  std::optional<bool> TakeChange();

 private:
  std::mutex mutex_;
  std::function<void()> changed_;
  std::map<const void*, bool> pages_;
  bool current_ = true;
  bool taken_ = true;
};

}  // namespace quillfen::backends
