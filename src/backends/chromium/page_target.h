#pragma once
// What the view pages and the flow pages share: opening and closing a page target, the
// interception of a page's window.close(), and the dispatch of a target's events by name.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "backends/chromium/devtools_connection.h"

namespace quillfen::backends {

// Creates a page target and attaches to it with a flat session; `ready` gets the target's
// and the session's id, or an error text. Runs `ready` on the reader thread, while `listener`
// is held; once the listener is gone, the target is closed and `ready` is not run. With a
// display the page is an app window of `kind` (AppWindows); headless, a target of its own.
void OpenPageTarget(const std::shared_ptr<DevToolsConnection>& connection,
                    std::weak_ptr<TargetListener> listener, AppWindows::Kind kind,
                    std::function<void(const std::string& targetId, const std::string& sessionId,
                                       const std::string& error)>
                        ready);

// Draws the page as the connection's phone screen: its density, a mobile viewport of
// `frame` (the screen's pixels; the page's viewport meta is honoured) and touch input. With a
// display the drawing is scaled to the window, whose content is `window` on the display.
void ShowAsPhone(DevToolsConnection& connection, const std::string& sessionId, ScreenRect frame,
                 std::optional<ScreenRect> window);

// The Page.captureScreenshot parameters for a picture of a page shown as the phone at `frame`:
// a PNG of the frame's own size in the screen's pixels.
json PhonePicture(const PhoneScreen& screen, ScreenRect frame);

// Sets the window of a page's target to `bounds` on the display and, when `front`, brings it
// back if minimised and to the front once it is there. A page shown as the phone (ShowAsPhone) is
// drawn to its window's size from then on, until its next new renderer: the window is placed again
// then. `done`, if given, runs on the reader thread once that is over, however it went.
void PlaceWindow(const std::shared_ptr<DevToolsConnection>& connection, const std::string& targetId,
                 ScreenRect bounds, bool front, std::function<void()> done = {});

void CloseTarget(const std::shared_ptr<DevToolsConnection>& connection,
                 const std::string& targetId);

// A page's window.close() only works in Chromium for windows opened by script; a web view
// takes it as the page's request to close, as an embedded view does, and reports it as a
// call of this binding (Runtime.bindingCalled).
inline constexpr std::string_view kCloseBinding = "__quillfenRequestClose";
void InterceptWindowClose(DevToolsConnection& connection, const std::string& sessionId);

// A page reports whether it is focused and visible, as "1" or "0", by calling this binding
// at its start and at every change. Script and binding live in a world of their own, out of
// the page's reach.
inline constexpr std::string_view kFocusBinding = "__quillfenFocus";
void ReportFocus(DevToolsConnection& connection, const std::string& sessionId);

// With a display, the keys and gestures of a desktop browser that a phone's web view has no
// way to make do nothing in the page: the browser's own shortcuts (new windows, history,
// downloads, settings, bookmarks, its task manager, page source, DevTools, printing, saving,
// reloading, going back or forward, its fullscreen), its context menu outside text fields, and
// links opened in a new tab or window by a modifier or the middle button. Typing, editing, find in
// page and zoom stay. Headless nobody presses a key, and nothing is installed.
inline constexpr std::string_view kBrowserShortcuts[] = {
    "Ctrl+N",       "Ctrl+Shift+N",   "Ctrl+T",
    "Ctrl+H",       "Ctrl+J",         "Ctrl+Shift+Delete",
    "Ctrl+U",       "Ctrl+P",         "Ctrl+S",
    "Ctrl+R",       "Ctrl+Shift+R",   "F5",
    "Shift+F5",     "Ctrl+F5",        "F11",
    "F12",          "Ctrl+Shift+I",   "Ctrl+Shift+J",
    "Ctrl+Shift+C", "Alt+ArrowLeft",  "Alt+ArrowRight",
    "BrowserBack",  "BrowserForward", "BrowserRefresh",
    "Shift+Escape", "Ctrl+Shift+O",
};
void RefuseBrowserGestures(DevToolsConnection& connection, const std::string& sessionId);

// The new tab's blank start is no page of the app: going back to it would leave the view
// blank. Once the first other page has committed, it is all the history there is. `forgotten`
// is the page's own record that this was done; called after every top-level commit.
void ForgetBlankStart(DevToolsConnection& connection, const std::string& sessionId,
                      const std::string& committedUrl, bool& forgotten);

// The error text of a navigation that another one replaced.
bool IsAbort(std::string_view errorText);

// One row of a page's event table: the event's method name and its handler.
template <typename Page>
struct PageEvent {
  std::string_view method;
  void (Page::*handle)(const json& params);
};

// Calls the handler that `table` names for `method`; other events are not looked at.
template <typename Page>
void Dispatch(std::span<const PageEvent<Page>> table, Page& page, std::string_view method,
              const json& params) {
  for (const auto& row : table) {
    if (row.method == method) (page.*row.handle)(params);
  }
}

}  // namespace quillfen::backends
