#pragma once
// The window activity of an X display: the active window is the one the window manager names
// in _NET_ACTIVE_WINDOW, or without a window manager the one holding the input focus, and it
// belongs to the process that its _NET_WM_PID names. Woken by the X server's events only; the
// connection to the X server closing is the display gone. A size held is the least and the
// largest size in each of the process's windows' WM_NORMAL_HINTS, which a window manager keeps.
// A window is raised the EWMH way, a _NET_ACTIVE_WINDOW message to the root as an application
// sends it, for the last window of _NET_CLIENT_LIST whose _NET_WM_PID is the process or a child.
// The root's ConfigureNotify tells of the screen's new size, whose free area leaves the panels
// the edges that _NET_WORKAREA gave them at the start.
//   backends::X11WindowActivity activity;  auto watch = activity.WatchProcess(pid, changed, gone,
//   resized);

#include "platform/window_activity.h"

namespace quillfen::backends {

// Whether the display that DISPLAY names can be opened now.
bool X11DisplayOpens();

class X11WindowActivity : public WindowActivity {
 public:
  // On the display that DISPLAY names; null when it cannot be opened.
  std::unique_ptr<Watch> WatchProcess(int pid, std::function<void(bool active)> changed,
                                      std::function<void()> gone,
                                      std::function<void(ScreenRect)> screenResized) override;
  bool Raise(int pid) override;
};

}  // namespace quillfen::backends
