#pragma once
// Whether the desktop's active window, the one a person works in, belongs to a process: the
// window system's own answer, reported from a thread of the watch's own.
//   auto watch = activity.WatchProcess(browserPid, [](bool active) { ... });

#include <functional>
#include <memory>

namespace quillfen {

class WindowActivity {
 public:
  // Ends the watch when destroyed: `changed` is not called any more once it is gone.
  class Watch {
   public:
    virtual ~Watch() = default;
  };

  virtual ~WindowActivity() = default;

  // `changed` runs on the watch's thread with whether a window of process `pid` is the active
  // one: first as it is, then at each change. Null when there is no window system to ask.
  virtual std::unique_ptr<Watch> WatchProcess(int pid,
                                              std::function<void(bool active)> changed) = 0;
};

}  // namespace quillfen
