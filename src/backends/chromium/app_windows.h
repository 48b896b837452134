#pragma once
// The app's windows on a display. A browser window has a tab strip, an address bar and menus;
// an app window shows only its page. The browser starts with one app window, its start page,
// which the app window takes; every other page opens as a window of its own from the start
// page (a popup of an app window is an app window too), over the app window at the same
// place: the configured screen's shape, as large as the display holds. A display that changes
// its size is measured again, and the windows move to the new place.
//   windows.Open(AppWindows::Kind::Over, [](const std::string& targetId, const std::string&) {});

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_view.h"

namespace quillfen::backends {

class DevToolsConnection;

// The device the pages are drawn as: its screen in pixels and its density.
struct PhoneScreen {
  int width = 1080;
  int height = 1920;
  double dpi = 420;
  // Android's density-independent pixel is 1/160 inch.
  double ScaleFactor() const { return dpi > 0 ? dpi / 160 : 1; }
};

// What the window manager's frame around a window is allowed to take of the display, of
// which the title bar takes the top share: a page cannot learn the frame, and a title bar and
// borders stay within this.
inline constexpr int kFrameAllowanceWidth = 16;
inline constexpr int kFrameAllowanceHeight = 48;
inline constexpr int kFrameAllowanceTop = 32;

// The largest rectangle of the screen's shape that fits the display's free area (`available`,
// where a window's frame still has to fit around it), centred in it: the place of a window's
// page, its frame around it.
ScreenRect FitOnDisplay(const PhoneScreen& screen, ScreenRect available);

// A part of the screen (a web view's frame, in the screen's pixels) on the display.
ScreenRect PlaceOnDisplay(const PhoneScreen& screen, ScreenRect place, ScreenRect frame);

// How the app's windows ended without the app asking: either quits the app.
enum class WindowsEnd {
  ClosedByPerson,  // a person closed one of them
  DisplayGone,     // the display they were on went away
};

// Tells the host that the app's windows have ended.
class WindowCloses {
 public:
  // Any thread; runs on the thread that tells. Empty: nobody is told.
  void SetListener(std::function<void(WindowsEnd)> closed);
  void Tell(WindowsEnd how);

 private:
  std::mutex mutex_;
  std::function<void(WindowsEnd)> closed_;
};

// The start page and the windows it opens, for one browser with a display. Fed with the
// browser's target events on its reader thread.
class AppWindows {
 public:
  enum class Kind { Start, Over };
  // The new page's target id, or an error text. Runs on the reader thread.
  using Opened = std::function<void(const std::string& targetId, const std::string& error)>;

  AppWindows(DevToolsConnection& connection, PhoneScreen screen)
      : connection_(connection), screen_(screen) {}

  // The start page is the app window's; every other page is opened over it. Waits for the
  // start page and the display's size.
  void Open(Kind kind, Opened opened);

  // Reader thread: Target.targetCreated. Returns whether the target is none of the app's: a
  // window that the browser opened of itself for a person's key or gesture, a page without an
  // opener (a browser window with a new-tab page, history, downloads or settings, a link opened
  // in a new tab, a dropped file, a print preview) or DevTools, which starts as a target of
  // another type. The app's own windows are the start page's, and a page of the app may open
  // windows by script: those have their opener.
  bool OnTargetCreated(const std::string& targetId, const std::string& openerId,
                       const std::string& type, const std::string& url);
  // Any thread: the next page without an opener is the app's own, a page it opens in a
  // window of its own (Target.createTarget) for the member to read.
  void ExpectOwnWindow();
  // Reader thread: the browser has gone; the openings waiting fail.
  void OnClosed();

  // Any thread: the display's free area has changed to `available`. A new place is told to
  // `WhenPlaced` and to every page, which moves its window there.
  void Remeasure(ScreenRect available);

  // Where the app's screen is on the display, once it is known.
  std::optional<ScreenRect> Place() const;
  // Tells `placed` the place once it is known (at once when it is), on the thread that learns
  // it. Empty: nobody is told, from the return on.
  void WhenPlaced(std::function<void(ScreenRect)> placed);
  const PhoneScreen& screen() const { return screen_; }

 private:
  void OnAttached(const std::string& sessionId);
  void OnMeasured(ScreenRect available);
  void OpenOverLocked(Opened opened, std::vector<std::function<void()>>& run);
  void FailAll(const std::string& error);

  DevToolsConnection& connection_;
  const PhoneScreen screen_;
  mutable std::mutex mutex_;
  std::string startTarget_;
  std::string startSession_;  // the opener's own session on the start page
  std::optional<ScreenRect> place_;
  std::function<void(ScreenRect)> placed_;
  bool closed_ = false;
  std::vector<std::pair<Kind, Opened>> waiting_;  // until the place is known
  std::deque<Opened> opening_;                    // the start page's popups on their way
  int ownWindowsComing_ = 0;                      // see ExpectOwnWindow
};

}  // namespace quillfen::backends
