#include "backends/x11/x11_window_activity.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/x11/quiet_close.h"
#include "platform/thread_name.h"

namespace quillfen::backends {
namespace {

// Windows come and go while they are looked at; a request about one that is gone fails, and
// Xlib's own handler would end the process for it. Only this backend speaks X here.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A connection that breaks (the X server ended) is the watch's to tell: Xlib's own handlers
// would print and end the whole process from the watch's thread, without the app's quit.
int QuietIOError(Display*) { return 0; }

// Xlib cannot close a display whose server has gone: XCloseDisplay waits on the display's
// lock for ever. Such a display is kept, reachable, until the process ends, which happens
// soon: the app quits when its display goes away. The list is never destroyed, so that it
// still holds them when the process's exit looks for leaks.
void KeepUnclosed(Display* display) {
  static std::mutex mutex;
  static auto* const kept = new std::vector<Display*>;
  std::lock_guard lock(mutex);
  kept->push_back(display);
}

void PrepareXlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(IgnoreXError);
    XSetIOErrorHandler(QuietIOError);
  });
}

// One 32-bit property value of a window (a window id or a number); nullopt when it has none.
// The first `most` 32-bit items of a window's property of `type`; none when it has no such
// property.
std::vector<unsigned long> ItemsProperty(Display* display, Window window, Atom property, Atom type,
                                         long most) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, most, False, type,
                                        &actualType, &format, &count, &remaining, &data);
  std::vector<unsigned long> items;
  if (status == Success && data && actualType == type && format == 32) {
    const auto* values =
        reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

std::optional<unsigned long> CardinalProperty(Display* display, Window window, Atom property,
                                              Atom type) {
  const auto items = ItemsProperty(display, window, property, type, 1);
  return items.size() == 1 ? std::optional(items.front()) : std::nullopt;
}

// A client message to the window manager about `window`, sent to the root as managers want it.
void AskManager(Display* display, Window window, Atom message, std::initializer_list<long> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = message;
  event.xclient.format = 32;
  std::copy(data.begin(), data.end(), event.xclient.data.l);
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// A manager speaks for the display while the check window that the root names names itself
// too: one that has ended leaves the root's property behind, naming a window that is gone.
bool ManagerRuns(Display* display) {
  const Window root = DefaultRootWindow(display);
  const Atom wmCheck = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const auto check = CardinalProperty(display, root, wmCheck, XA_WINDOW);
  return check && CardinalProperty(display, *check, wmCheck, XA_WINDOW) == check;
}

// The parent of process `pid` as /proc has it; 0 when it is gone.
long ParentProcess(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses, the last ')' ends it.
  const auto end = line.rfind(')');
  if (end == std::string::npos || end + 4 >= line.size()) return 0;
  try {
    return std::stol(line.substr(end + 4));
  } catch (const std::exception&) {
    return 0;
  }
}

// The manager's client windows, in the order it took them on.
std::vector<Window> ClientWindows(Display* display) {
  // A few thousand windows are more than any desktop holds.
  return ItemsProperty(display, DefaultRootWindow(display),
                       XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW, 4096);
}

constexpr int kLookAgainMs = 250;

class X11Watch : public WindowActivity::Watch {
 public:
  X11Watch(Display* display, int pid, std::function<void(bool)> changed, std::function<void()> gone,
           std::function<void(ScreenRect)> screenResized)
      : display_(display),
        pid_(pid),
        changed_(std::move(changed)),
        gone_(std::move(gone)),
        screenResized_(std::move(screenResized)),
        wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        root_(DefaultRootWindow(display)),
        activeWindow_(XInternAtom(display, "_NET_ACTIVE_WINDOW", False)),
        wmPid_(XInternAtom(display, "_NET_WM_PID", False)),
        wmState_(XInternAtom(display, "_NET_WM_STATE", False)),
        fullscreen_(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False)),
        workArea_(XInternAtom(display, "_NET_WORKAREA", False)) {
    // Instead of ending the process when the connection breaks: the watch ends and tells it.
    XSetIOErrorExitHandler(
        display_, [](Display*, void* watch) { static_cast<X11Watch*>(watch)->lost_ = true; }, this);
    // Without a way to wake it the thread could not be stopped: nothing is watched then.
    if (wake_ >= 0) thread_ = std::thread([this] { Run(); });
  }

  ~X11Watch() override {
    if (thread_.joinable()) {
      stopping_ = true;
      Wake();
      thread_.join();
    }
    if (lost_) {
      KeepUnclosed(display_);
    } else {
      CloseWithoutRoundTrip(display_);
    }
    if (wake_ >= 0) close(wake_);
  }
  X11Watch(const X11Watch&) = delete;
  X11Watch& operator=(const X11Watch&) = delete;

  void HoldSize(int width, int height) override {
    {
      std::lock_guard lock(holdMutex_);
      askedHold_ = {width, height};
    }
    Wake();
  }

 private:
  struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
  };

  // An eventfd's counter takes the write unless it is full, which a few writers never make.
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
  }

  // What the watch knows of a top-level window. Its events keep it up to date from the
  // moment it is selected, so that an event that changes nothing of it costs no round trip.
  struct Known {
    std::optional<Size> size;
    // An event that the server made before this request may be older than the size: one made
    // before the window was selected may miss a change after it, one made before the size was
    // read may hold a size from before it.
    unsigned long sizeSerial = 0;
    bool pidRead = false;
    std::optional<long> pid;  // its _NET_WM_PID, once read
    bool hintsHold = false;   // its WM_NORMAL_HINTS were seen holding the size held
  };

  // Every top-level window tells of its focus; it tells of its size and its properties as
  // well, for a window of the process that is held at a size. One that was sized before it
  // was selected is looked at once.
  void Select(Window window) {
    Known known;
    known.sizeSerial = NextRequest(display_);
    windows_[window] = known;
    XSelectInput(display_, window, FocusChangeMask | StructureNotifyMask | PropertyChangeMask);
    Hold(window);
  }

  void Run() {
    NameThisThread("x11-activity");
    // The root tells of a new active window and of top-level windows coming and going (a
    // manager's check window among them); each top-level tells of the input focus coming and
    // going, which is all there is without a manager. The root's own ConfigureNotify is a new
    // size of the screen.
    XSelectInput(
        display_, root_,
        PropertyChangeMask | SubstructureNotifyMask | StructureNotifyMask | FocusChangeMask);
    screenSize_ = Size{DisplayWidth(display_, DefaultScreen(display_)),
                       DisplayHeight(display_, DefaultScreen(display_))};
    ReadPanels();
    freeArea_ = FreeArea();
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, root_, &rootReturn, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) Select(children[i]);
      if (children) XFree(children);
    }
    Report();
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
    // The window that has the keyboard can change with no event of its own reaching the watch:
    // a manager that ends hands its windows back to the root while the focus follows the
    // pointer, and a look in the middle of that sees no window of the process. So a moment
    // after each batch of events the watch looks once more.
    bool lookAgain = false;
    while (!lost_) {
      XFlush(display_);
      if (XPending(display_) == 0 && !lost_) {
        const int ready = poll(fds, 2, lookAgain ? kLookAgainMs : -1);
        if (ready < 0) continue;
        if (ready == 0) {
          lookAgain = false;
          Report();
          continue;
        }
        if (fds[1].revents != 0) {
          std::uint64_t count = 0;
          [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
          if (stopping_) return;
          TakeAskedHold();
        }
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) lost_ = true;
        if (lost_) break;
      }
      bool looked = false;
      while (!lost_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == CreateNotify && event.xcreatewindow.parent == root_)
          Select(event.xcreatewindow.window);
        if (event.type == DestroyNotify) windows_.erase(event.xdestroywindow.window);
        if (event.type == ConfigureNotify && event.xconfigure.window == root_) {
          screenSize_ = Size{event.xconfigure.width, event.xconfigure.height};
          TellFreeArea();
          continue;
        }
        // Chromium sizes and maps its windows, and writes their hints, as it goes.
        if (event.type == ConfigureNotify) {
          Known& known = windows_[event.xconfigure.window];
          if (event.xconfigure.serial >= known.sizeSerial)
            known.size = Size{event.xconfigure.width, event.xconfigure.height};
          Hold(event.xconfigure.window);
        }
        if (event.type == MapNotify) Hold(event.xmap.window);
        if (event.type == PropertyNotify && event.xproperty.atom == XA_WM_NORMAL_HINTS) {
          windows_[event.xproperty.window].hintsHold = false;
          Hold(event.xproperty.window);
        }
        if (event.type == PropertyNotify && event.xproperty.atom == wmPid_) {
          windows_[event.xproperty.window].pidRead = false;
          Hold(event.xproperty.window);
        }
        if (event.type == PropertyNotify && event.xproperty.atom == wmState_ && hold_ &&
            windows_[event.xproperty.window].hintsHold)
          LeaveFullscreen(event.xproperty.window);
        looked = true;
      }
      if (looked) Report();
      lookAgain = lookAgain || looked;
    }
    gone_();
  }

  // What panels take at the screen's edges, as the first desktop's work area has it at the
  // start: a manager may leave its work area as it was when the screen changes size, which
  // tells nothing of the panels then, and they keep their edges. None without a work area, or
  // with one that the screen does not hold.
  void ReadPanels() {
    panels_ = {};
    const auto area = ItemsProperty(display_, root_, workArea_, XA_CARDINAL, 4);
    if (area.size() != 4) return;
    const long x = static_cast<long>(area[0]);
    const long y = static_cast<long>(area[1]);
    const long right = screenSize_.width - x - static_cast<long>(area[2]);
    const long bottom = screenSize_.height - y - static_cast<long>(area[3]);
    if (right < 0 || bottom < 0 || area[2] == 0 || area[3] == 0) return;
    panels_ = {static_cast<int>(x), static_cast<int>(y), static_cast<int>(right),
               static_cast<int>(bottom)};
  }

  // The screen without its panels; the whole screen when they would leave nothing.
  ScreenRect FreeArea() const {
    const ScreenRect free{panels_.left, panels_.top,
                          screenSize_.width - panels_.left - panels_.right,
                          screenSize_.height - panels_.top - panels_.bottom};
    if (free.width <= 0 || free.height <= 0) return {0, 0, screenSize_.width, screenSize_.height};
    return free;
  }

  void TellFreeArea() {
    const ScreenRect area = FreeArea();
    if (area == freeArea_) return;
    freeArea_ = area;
    if (screenResized_) screenResized_(area);
  }

  void TakeAskedHold() {
    {
      std::lock_guard lock(holdMutex_);
      if (!askedHold_) return;
      hold_ = *askedHold_;
      askedHold_.reset();
    }
    // A window that held the size before takes the new one at the size it has: its hints
    // would keep it where it is.
    for (auto& [window, known] : windows_) {
      const auto held = known.hintsHold ? HeldBefore::Yes : HeldBefore::No;
      known.hintsHold = false;
      Hold(window, held);
    }
  }

  enum class HeldBefore { No, Yes };

  // Minimum and maximum size the same: a window manager offers neither maximise nor resize
  // for the window then, and refuses a size that another client asks for. The window's size,
  // owner and hints are asked of the server only when its events have told of a change.
  void Hold(Window window, HeldBefore heldBefore = HeldBefore::No) {
    if (!hold_) return;
    Known& known = windows_[window];
    if (!known.size) {
      known.sizeSerial = NextRequest(display_);
      Window rootReturn = None;
      int x = 0;
      int y = 0;
      unsigned int width = 0;
      unsigned int height = 0;
      unsigned int border = 0;
      unsigned int depth = 0;
      if (!XGetGeometry(display_, window, &rootReturn, &x, &y, &width, &height, &border, &depth))
        return;
      known.size = Size{static_cast<int>(width), static_cast<int>(height)};
    }
    if ((*known.size != *hold_ && heldBefore == HeldBefore::No) || known.hintsHold) return;
    if (!known.pidRead) {
      const auto pid = CardinalProperty(display_, window, wmPid_, XA_CARDINAL);
      known.pid = pid ? std::optional<long>(static_cast<long>(*pid)) : std::nullopt;
      known.pidRead = true;
    }
    if (known.pid != pid_) return;
    // Seen holding, or written so: only a later write of the hints is looked at again.
    known.hintsHold = true;
    // The hints are the window's client's: a write of its own between the read and the write
    // here would be lost (its place, its gravity), and its notification would find them held.
    XGrabServer(display_);
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(display_, window, &hints, &supplied)) hints.flags = 0;
    if ((hints.flags & (PMinSize | PMaxSize)) != (PMinSize | PMaxSize) ||
        hints.min_width != hold_->width || hints.max_width != hold_->width ||
        hints.min_height != hold_->height || hints.max_height != hold_->height) {
      hints.flags |= PMinSize | PMaxSize;
      hints.min_width = hints.max_width = hold_->width;
      hints.min_height = hints.max_height = hold_->height;
      XSetWMNormalHints(display_, window, &hints);
    }
    XUngrabServer(display_);
    XFlush(display_);
  }

  // A held window that a manager made full-screen (asked by a person, or by the browser for
  // its own fullscreen) keeps its size without its frame, in the display's corner, where no
  // title bar is left to move or close it: the manager is asked to take the state back.
  void LeaveFullscreen(Window window) {
    // A window has a handful of states; more are not looked at.
    const auto states = ItemsProperty(display_, window, wmState_, XA_ATOM, 64);
    if (std::find(states.begin(), states.end(), fullscreen_) == states.end()) return;
    // Remove the state; the last item is the source indication: an application.
    AskManager(display_, window, wmState_, {0, static_cast<long>(fullscreen_), 0, 1});
  }

  void Report() {
    if (lost_) return;
    const bool active = IsActive();
    if (reported_ == active) return;
    reported_ = active;
    changed_(active);
  }

  // The window a person works in: the manager's active window when a manager speaks for it,
  // else the input focus.
  Window ActiveWindow() {
    if (ManagerRuns(display_)) {
      return CardinalProperty(display_, root_, activeWindow_, XA_WINDOW).value_or(None);
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus != PointerRoot) return focus;
    // The keyboard goes to the top-level window under the pointer.
    Window rootReturn = None;
    Window child = None;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(display_, root_, &rootReturn, &child, &x, &y, &windowX, &windowY, &buttons))
      return None;
    return child;
  }

  // Whether that window, or the window it is part of, is the process's.
  bool IsActive() {
    Window window = ActiveWindow();
    while (window != None && window != root_) {
      if (const auto pid = CardinalProperty(display_, window, wmPid_, XA_CARDINAL))
        return static_cast<long>(*pid) == pid_;
      Window rootReturn = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, window, &rootReturn, &parent, &children, &count)) return false;
      if (children) XFree(children);
      window = parent;
    }
    return false;
  }

  Display* const display_;
  const long pid_;
  const std::function<void(bool)> changed_;
  const std::function<void()> gone_;
  const std::function<void(ScreenRect)> screenResized_;
  const int wake_;
  const Window root_;
  const Atom activeWindow_;
  const Atom wmPid_;
  const Atom wmState_;
  const Atom fullscreen_;
  const Atom workArea_;
  std::optional<bool> reported_;
  Size screenSize_;  // the root window's, as last told
  struct Edges {
    int left = 0, top = 0, right = 0, bottom = 0;
  };
  Edges panels_;
  ScreenRect freeArea_;              // as last told
  std::map<Window, Known> windows_;  // the top-level windows
  std::optional<Size> hold_;         // the size the process's windows keep
  std::mutex holdMutex_;
  std::optional<Size> askedHold_;  // by another thread, for the watch's thread to take
  std::atomic<bool> stopping_ = false;
  // The server has gone: set on the watch's thread (by Xlib, on the call that found the
  // connection broken, or at the socket's hang-up); read by the destructor after the join.
  bool lost_ = false;
  std::thread thread_;  // last: it reads the members above
};

}  // namespace

bool X11DisplayOpens() {
  PrepareXlib();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

std::unique_ptr<WindowActivity::Watch> X11WindowActivity::WatchProcess(
    int pid, std::function<void(bool active)> changed, std::function<void()> gone,
    std::function<void(ScreenRect)> screenResized) {
  PrepareXlib();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::make_unique<X11Watch>(display, pid, std::move(changed), std::move(gone),
                                    std::move(screenResized));
}

bool X11WindowActivity::Raise(int pid) {
  PrepareXlib();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  bool asked = false;
  // Without a manager no one would act on the message.
  if (ManagerRuns(display)) {
    const Atom wmPid = XInternAtom(display, "_NET_WM_PID", False);
    const auto windows = ClientWindows(display);
    for (auto window = windows.rbegin(); window != windows.rend() && !asked; ++window) {
      const auto owner = CardinalProperty(display, *window, wmPid, XA_CARDINAL);
      if (!owner || (static_cast<long>(*owner) != pid && ParentProcess(*owner) != pid)) continue;
      // The source indication first: an application.
      AskManager(display, *window, XInternAtom(display, "_NET_ACTIVE_WINDOW", False),
                 {1, CurrentTime});
      asked = true;
    }
  }
  XSync(display, False);
  XCloseDisplay(display);
  return asked;
}

}  // namespace quillfen::backends
