#include "backends/x11/x11_window_activity.h"

// Before Xlib, whose None macro would stand in gtest's way.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillfen::backends {
namespace {

// An X server of the test's own, on a display it picks itself; skipped without Xvfb.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb",    "-displayfd", "3",          "-nolisten", "tcp",
                          "-screen", "0",          "640x480x24", nullptr};
    const int error =
        posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (error != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& name() const { return name_; }

  // As when the X server is busy ending: it answers nothing until it is gone.
  void Freeze() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }

  // As when the X server ends under its clients. A frozen one takes the signal as it runs again.
  void End(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    kill(pid_, SIGCONT);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// What a watch reported, waited for with a bound.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> seen;

  void Add(bool active) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(active);
    }
    changed.notify_all();
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= count; });
  }
  std::vector<bool> Seen() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// A client of the display: the process's windows and another one, and a stand-in for a
// window manager that names the active window.
class Desktop {
 public:
  explicit Desktop(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~Desktop() {
    if (display_) XCloseDisplay(display_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool open() const { return display_ != nullptr; }

  Window CreateWindow(long pid, unsigned int width = 100, unsigned int height = 100) {
    const Window window =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
    NameProcess(window, pid);
    XMapWindow(display_, window);
    XSync(display_, False);
    return window;
  }
  // The window's _NET_WM_PID, as its client writes it.
  void NameProcess(Window window, long pid) {
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XSync(display_, False);
  }
  void Focus(Window window) {
    XSetInputFocus(display_, window, RevertToNone, CurrentTime);
    XSync(display_, False);
  }
  // A manager speaks for the display: from now on its active window counts. Its check window
  // names itself, as the root names it.
  void ActAsManager() {
    check_ = CreateWindow(1);
    SetWindow(check_, "_NET_SUPPORTING_WM_CHECK", check_);
    SetRootWindow("_NET_SUPPORTING_WM_CHECK", check_);
  }
  // The manager ends as a process does: its windows go, the root's properties stay.
  void EndManager() {
    XDestroyWindow(display_, check_);
    XSync(display_, False);
  }
  void Activate(Window window) { SetRootWindow("_NET_ACTIVE_WINDOW", window); }
  // The windows the manager took on, in that order.
  void ListClients(std::vector<Window> windows) {
    XChangeProperty(display_, DefaultRootWindow(display_),
                    XInternAtom(display_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(windows.data()),
                    static_cast<int>(windows.size()));
    XSync(display_, False);
  }
  // From now on what clients send to the root for the manager comes here, as to a manager.
  void TakeManagerMessages() {
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureRedirectMask);
    XSync(display_, False);
  }
  struct Activation {
    Window window = None;
    long source = 0;
    bool operator==(const Activation&) const = default;
  };
  // The next activation a client asked the manager for, waited for up to 10 s; None without.
  Activation NextActivation() {
    const Atom activeWindow = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    for (int i = 0; i < 1000; ++i) {
      XEvent event;
      while (XCheckTypedEvent(display_, ClientMessage, &event)) {
        if (event.xclient.message_type == activeWindow)
          return {event.xclient.window, event.xclient.data.l[0]};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  struct StateRequest {
    Window window = None;
    long action = -1;  // 0 remove, 1 add, 2 toggle
    Atom state = None;
    bool operator==(const StateRequest&) const = default;
  };
  // The next change of a window's state that a client asked the manager for, waited for up to
  // `timeout`; an empty one without.
  StateRequest NextStateRequest(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const Atom wmState = XInternAtom(display_, "_NET_WM_STATE", False);
    for (auto waited = std::chrono::milliseconds(0); waited < timeout;
         waited += std::chrono::milliseconds(10)) {
      XEvent event;
      while (XCheckTypedEvent(display_, ClientMessage, &event)) {
        if (event.xclient.message_type == wmState)
          return {event.xclient.window, event.xclient.data.l[0],
                  static_cast<Atom>(event.xclient.data.l[1])};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  // As a manager does when it has made the window full-screen.
  void SetFullscreen(Window window) {
    Atom fullscreen = Intern("_NET_WM_STATE_FULLSCREEN");
    XChangeProperty(display_, window, Intern("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&fullscreen), 1);
    XSync(display_, False);
  }
  Atom Intern(const char* name) { return XInternAtom(display_, name, False); }
  void Move(Window window, int x, int y) {
    XMoveWindow(display_, window, x, y);
    XSync(display_, False);
  }
  void Remap(Window window) {
    XUnmapWindow(display_, window);
    XMapWindow(display_, window);
    XSync(display_, False);
  }
  void Resize(Window window, unsigned int width, unsigned int height) {
    XResizeWindow(display_, window, width, height);
    XSync(display_, False);
  }
  // As a client that writes its own hints does: no least and no largest size.
  void ClearSizeHints(Window window) {
    XSizeHints hints{};
    hints.flags = PPosition;
    XSetWMNormalHints(display_, window, &hints);
    XSync(display_, False);
  }
  // "WxH-WxH", the least and the largest size the window's hints allow; empty without both.
  std::string SizeLimits(Window window) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(display_, window, &hints, &supplied)) return {};
    if ((hints.flags & (PMinSize | PMaxSize)) != (PMinSize | PMaxSize)) return {};
    return std::to_string(hints.min_width) + "x" + std::to_string(hints.min_height) + "-" +
           std::to_string(hints.max_width) + "x" + std::to_string(hints.max_height);
  }
  // Waits up to 10 s for the window's limits to be `want`; what they are then.
  std::string WaitForSizeLimits(Window window, const std::string& want) {
    std::string limits;
    for (int i = 0; i < 1000 && (limits = SizeLimits(window)) != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return limits;
  }

 private:
  void SetRootWindow(const char* property, Window value) {
    SetWindow(DefaultRootWindow(display_), property, value);
  }
  void SetWindow(Window window, const char* property, Window value) {
    XChangeProperty(display_, window, XInternAtom(display_, property, False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    XSync(display_, False);
  }

  Display* display_;
  Window check_ = None;
};

constexpr const char* kNoXvfb = "Xvfb is not installed (scripts/install-deps)";

// A display of the test's own, started on asking, with a client of it, and a watch there of
// process kApp that fails the test if it is told that the display went away.
class X11WindowActivityTest : public ::testing::Test {
 protected:
  static constexpr long kApp = 4242;

  // False without Xvfb. DISPLAY names the new display from then on.
  bool StartDisplay() {
    server_.emplace();
    if (server_->name().empty()) return false;
    desktop_.emplace(server_->name());
    EXPECT_TRUE(desktop_->open());
    setenv("DISPLAY", server_->name().c_str(), 1);
    return true;
  }
  Desktop& desktop() { return *desktop_; }

  // Whether the watch started and told how things are.
  bool Watch() {
    watch = activity.WatchProcess(
        kApp, [this](bool active) { reports.Add(active); }, [] { ADD_FAILURE() << "told gone"; },
        {});
    return watch && reports.WaitFor(1);
  }

  // First, so that they go last: the watch is on the display.
  std::optional<XServer> server_;
  std::optional<Desktop> desktop_;
  X11WindowActivity activity;
  Reports reports;
  std::unique_ptr<WindowActivity::Watch> watch;
};

TEST_F(X11WindowActivityTest, TellsWhenTheProcesssWindowIsActiveWithAndWithoutAManager) {
  if (!StartDisplay()) GTEST_SKIP() << kNoXvfb;
  const Window appWindow = desktop().CreateWindow(kApp);
  const Window other = desktop().CreateWindow(7);

  ASSERT_TRUE(Watch());
  EXPECT_EQ(reports.Seen(), std::vector<bool>{false}) << "nothing has the focus at first";
  // A window that comes after the watch is watched too.
  const Window secondAppWindow = desktop().CreateWindow(kApp);

  // Without a manager, the input focus is the active window.
  desktop().Focus(secondAppWindow);
  ASSERT_TRUE(reports.WaitFor(2));
  desktop().Focus(appWindow);  // between the process's own windows: no change
  desktop().Focus(other);
  ASSERT_TRUE(reports.WaitFor(3));
  EXPECT_EQ(reports.Seen(), (std::vector<bool>{false, true, false}));

  // With one, its active window; the input focus no longer counts.
  desktop().ActAsManager();
  desktop().Activate(appWindow);
  ASSERT_TRUE(reports.WaitFor(4));
  desktop().Focus(appWindow);
  desktop().Activate(other);
  ASSERT_TRUE(reports.WaitFor(5));
  EXPECT_EQ(reports.Seen(), (std::vector<bool>{false, true, false, true, false}));

  // A manager that has ended no longer speaks for it, though the root still names its check
  // window and its active window: the input focus counts again.
  desktop().EndManager();
  ASSERT_TRUE(reports.WaitFor(6));
  desktop().Focus(other);
  ASSERT_TRUE(reports.WaitFor(7));
  EXPECT_EQ(reports.Seen(), (std::vector<bool>{false, true, false, true, false, true, false}));
}

// The process goes on (Xlib's own handling would end it from the watch's thread) and is told
// once, whether the server shuts down or is killed outright; the watch then ends as usual.
TEST_F(X11WindowActivityTest, TellsOnceWhenTheDisplayGoesAwayAndTheProcessGoesOn) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
    XServer server;
    if (server.name().empty()) GTEST_SKIP() << kNoXvfb;
    setenv("DISPLAY", server.name().c_str(), 1);
    Reports changes;
    Reports gone;
    auto ending = activity.WatchProcess(
        kApp, [&](bool active) { changes.Add(active); }, [&] { gone.Add(true); }, {});
    ASSERT_TRUE(ending);
    ASSERT_TRUE(changes.WaitFor(1));
    server.End(signal);
    ASSERT_TRUE(gone.WaitFor(1)) << "the display's end was not told";
    ending.reset();
    EXPECT_EQ(gone.Seen().size(), 1U);
    EXPECT_EQ(changes.Seen(), std::vector<bool>{false}) << "a change was told after the end";
  }
}

// The app quits as its display ends, and the server, busy ending, answers nothing and then
// drops its connections: the watch ends at once, without asking it anything, and tells
// nothing.
TEST_F(X11WindowActivityTest, AWatchEndsWithoutWaitingOnAServerThatIsEnding) {
  XServer server;  // with no other client, which the server's end would end
  if (server.name().empty()) GTEST_SKIP() << kNoXvfb;
  setenv("DISPLAY", server.name().c_str(), 1);
  ASSERT_TRUE(Watch());
  server.Freeze();
  auto ended = std::async(std::launch::async, [this] { watch.reset(); });
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the watch's end waits on a server that answers nothing";
  server.End(SIGKILL);
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the watch still waits on a display that has gone";
}

// Only the process's windows are held, each once it has the size; a client that writes its
// hints again has them held again.
TEST_F(X11WindowActivityTest, HoldsTheProcesssWindowsThatHaveTheSize) {
  if (!StartDisplay()) GTEST_SKIP() << kNoXvfb;
  const Window placed = desktop().CreateWindow(kApp, 300, 400);
  const Window other = desktop().CreateWindow(7, 300, 400);
  const Window unplaced = desktop().CreateWindow(kApp, 120, 80);

  ASSERT_TRUE(Watch());
  watch->HoldSize(300, 400);
  EXPECT_EQ(desktop().WaitForSizeLimits(placed, "300x400-300x400"), "300x400-300x400");
  const Window later = desktop().CreateWindow(kApp, 300, 400);
  EXPECT_EQ(desktop().WaitForSizeLimits(later, "300x400-300x400"), "300x400-300x400");
  // The watch looks at every window at the hold, so these were looked at already.
  EXPECT_EQ(desktop().SizeLimits(other), "") << "another process's window was held";
  EXPECT_EQ(desktop().SizeLimits(unplaced), "") << "a window was held at a size it does not have";

  desktop().Resize(unplaced, 300, 400);
  EXPECT_EQ(desktop().WaitForSizeLimits(unplaced, "300x400-300x400"), "300x400-300x400");
  desktop().ClearSizeHints(placed);
  EXPECT_EQ(desktop().WaitForSizeLimits(placed, "300x400-300x400"), "300x400-300x400");
}

// What the watch knows of a window goes with what its events tell: a window that names the
// process only later, hints written again after the window has moved and been mapped again, and
// a size held anew, which the windows held before take where they are (a screen that shrank):
// their hints would keep them at the old one.
TEST_F(X11WindowActivityTest, AWindowIsHeldAgainWhenItsOwnerItsHintsOrTheSizeHeldChange) {
  if (!StartDisplay()) GTEST_SKIP() << kNoXvfb;
  const Window placed = desktop().CreateWindow(kApp, 300, 400);
  const Window late = desktop().CreateWindow(7, 300, 400);
  const Window other = desktop().CreateWindow(7, 300, 400);
  const Window unheld = desktop().CreateWindow(kApp, 120, 80);

  ASSERT_TRUE(Watch());
  watch->HoldSize(300, 400);
  EXPECT_EQ(desktop().WaitForSizeLimits(placed, "300x400-300x400"), "300x400-300x400");
  EXPECT_EQ(desktop().SizeLimits(late), "") << "another process's window was held";

  desktop().NameProcess(late, kApp);
  EXPECT_EQ(desktop().WaitForSizeLimits(late, "300x400-300x400"), "300x400-300x400");

  for (int x = 1; x <= 3; ++x) desktop().Move(placed, x * 10, 0);
  desktop().Remap(placed);
  desktop().ClearSizeHints(placed);
  EXPECT_EQ(desktop().WaitForSizeLimits(placed, "300x400-300x400"), "300x400-300x400");

  watch->HoldSize(200, 100);
  EXPECT_EQ(desktop().WaitForSizeLimits(placed, "200x100-200x100"), "200x100-200x100");
  EXPECT_EQ(desktop().WaitForSizeLimits(late, "200x100-200x100"), "200x100-200x100");
  EXPECT_EQ(desktop().SizeLimits(other), "") << "another process's window was held";
  EXPECT_EQ(desktop().SizeLimits(unheld), "") << "held at a size it never had";
  const Window later = desktop().CreateWindow(kApp, 200, 100);
  EXPECT_EQ(desktop().WaitForSizeLimits(later, "200x100-200x100"), "200x100-200x100");
}

// A held window that the manager made full-screen is asked back out of it; another process's
// window is left as it is.
TEST_F(X11WindowActivityTest, AsksTheManagerToTakeAHeldWindowOutOfFullscreen) {
  if (!StartDisplay()) GTEST_SKIP() << kNoXvfb;
  desktop().ActAsManager();
  const Window placed = desktop().CreateWindow(kApp, 300, 400);
  const Window other = desktop().CreateWindow(7, 300, 400);

  ASSERT_TRUE(Watch());
  watch->HoldSize(300, 400);
  ASSERT_EQ(desktop().WaitForSizeLimits(placed, "300x400-300x400"), "300x400-300x400");
  desktop().TakeManagerMessages();

  desktop().SetFullscreen(other);
  EXPECT_EQ(desktop().NextStateRequest(std::chrono::milliseconds(500)), Desktop::StateRequest{})
      << "another process's window was asked out of fullscreen";
  desktop().SetFullscreen(placed);
  EXPECT_EQ(desktop().NextStateRequest(),
            (Desktop::StateRequest{placed, 0, desktop().Intern("_NET_WM_STATE_FULLSCREEN")}));
}

// The app's windows are its browser's, a child of the process that asks; the front one is the
// one the manager took on last. Without a manager no one would act on the message.
TEST_F(X11WindowActivityTest, RaisesTheLastListedWindowOfTheProcessOrOfItsChild) {
  if (!StartDisplay()) GTEST_SKIP() << kNoXvfb;
  desktop().ActAsManager();
  desktop().TakeManagerMessages();
  pid_t child = -1;
  const char* argv[] = {"sleep", "30", nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  const long self = getpid();
  const Window own = desktop().CreateWindow(self);
  const Window childs = desktop().CreateWindow(child);
  const Window other = desktop().CreateWindow(4242);

  using Activation = Desktop::Activation;
  desktop().ListClients({own, childs, other});
  EXPECT_TRUE(activity.Raise(static_cast<int>(self)));
  EXPECT_EQ(desktop().NextActivation(), (Activation{childs, 1})) << "not the child's, last";
  desktop().ListClients({childs, own, other});
  EXPECT_TRUE(activity.Raise(static_cast<int>(self)));
  EXPECT_EQ(desktop().NextActivation(), (Activation{own, 1})) << "not its own, last";
  // The child's parent's windows are not the child's.
  EXPECT_TRUE(activity.Raise(child));
  EXPECT_EQ(desktop().NextActivation(), (Activation{childs, 1}));
  EXPECT_FALSE(activity.Raise(9999999)) << "asked for a process with no window";

  desktop().EndManager();
  EXPECT_FALSE(activity.Raise(static_cast<int>(self))) << "asked with no manager to act";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(X11WindowActivityTest, WithoutADisplayThereIsNoWatchAndNothingIsRaised) {
  setenv("DISPLAY", ":65535", 1);
  EXPECT_FALSE(activity.WatchProcess(
      1, [](bool) {}, [] {}, [](ScreenRect) {}));
  EXPECT_FALSE(activity.Raise(getpid()));
}

}  // namespace
}  // namespace quillfen::backends
