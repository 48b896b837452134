#pragma once
// Whether the desktop's active window, the one a person works in, belongs to a process: the
// window system's own answer, reported from a thread of the watch's own; and a process's front
// window brought to the front again.
//   auto watch = activity.WatchProcess(browserPid, [](bool active) { ... }, [] { ... }, {});
//   if (activity.Raise(runningHostPid)) { ... }

#include <functional>
#include <memory>

#include "platform/web_view.h"

namespace quillfen {

class WindowActivity {
 public:
  // Ends the watch when destroyed: `changed` is not called any more once it is gone.
  class Watch {
   public:
    virtual ~Watch() = default;
    // From now on each of the process's windows that has this size, or reaches it later,
    // keeps it: the window system lets nobody maximise or resize it. Any thread.
    virtual void HoldSize(int width, int height) = 0;
  };

  virtual ~WindowActivity() = default;

  // `changed` runs on the watch's thread with whether a window of process `pid` is the active
  // one: first as it is, then at each change. `gone` runs there once if the window system
  // itself goes away (the display ends under the app), and nothing is told after it.
  // `screenResized` runs there with the display's free area (what panels leave of it) at each
  // change of it after the start (empty: nobody is told). Null when there is no window system
  // to ask.
  virtual std::unique_ptr<Watch> WatchProcess(
      int pid, std::function<void(bool active)> changed, std::function<void()> gone,
      std::function<void(ScreenRect freeArea)> screenResized) = 0;

  // Asks the window manager to activate, restored if minimised, the front window of process
  // `pid` or of a process it started: the last of their windows that the manager took on, as
  // each of the app's windows opens over those before it. Whether it was asked: false without
  // a window system, a window manager or such a window.
  virtual bool Raise(int pid) = 0;
};

}  // namespace quillfen
