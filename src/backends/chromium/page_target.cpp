#include "backends/chromium/page_target.h"

#include <cmath>

namespace quillfen::backends {

namespace {

// The world of the app's own scripts in a page, out of the page's reach.
constexpr const char* kWorld = "quillfen";

using Ready = std::function<void(const std::string& targetId, const std::string& sessionId,
                                 const std::string& error)>;

void AttachToPage(const std::weak_ptr<DevToolsConnection>& weakConnection,
                  const std::weak_ptr<TargetListener>& listener, const Ready& ready,
                  const std::string& targetId, const std::string& error) {
  auto connection = weakConnection.lock();
  if (!error.empty() || !connection)
    return ready({}, {}, error.empty() ? "The browser exited" : error);
  // Nobody else would close the target of a page that went in the meantime.
  if (listener.expired()) return CloseTarget(connection, targetId);
  connection->Watch(targetId, listener);
  connection->Send(
      "Target.attachToTarget", json{{"targetId", targetId}, {"flatten", true}}, {},
      [weakConnection, listener, targetId, ready](const json* result, const std::string& error) {
        auto connection = weakConnection.lock();
        // Held while `ready` runs, so that the page is there to take the target.
        const auto page = listener.lock();
        if (!page) return CloseTarget(connection, targetId);
        if (!result || !connection)
          return ready(targetId, {}, result ? "The browser exited" : error);
        const std::string sessionId = result->value("sessionId", std::string());
        connection->WatchSession(sessionId, targetId);
        ready(targetId, sessionId, {});
      });
}

}  // namespace

void OpenPageTarget(const std::shared_ptr<DevToolsConnection>& connection,
                    std::weak_ptr<TargetListener> listener, AppWindows::Kind kind, Ready ready) {
  std::weak_ptr<DevToolsConnection> weakConnection = connection;
  auto attach = [weakConnection, listener, ready](const std::string& targetId,
                                                  const std::string& error) {
    AttachToPage(weakConnection, listener, ready, targetId, error);
  };
  if (auto* windows = connection->windows()) return windows->Open(kind, attach);
  connection->Send("Target.createTarget", json{{"url", "about:blank"}}, {},
                   [attach](const json* result, const std::string& error) {
                     if (!result) return attach({}, error.empty() ? "The browser exited" : error);
                     attach(result->value("targetId", std::string()), {});
                   });
}

void ShowAsPhone(DevToolsConnection& connection, const std::string& sessionId, ScreenRect frame,
                 std::optional<ScreenRect> window) {
  if (frame.width <= 0 || frame.height <= 0) return;
  const double density = connection.screen().ScaleFactor();
  const double cssWidth = frame.width / density;
  const double cssHeight = frame.height / density;
  json metrics{{"width", static_cast<int>(std::lround(cssWidth))},
               {"height", static_cast<int>(std::lround(cssHeight))},
               {"deviceScaleFactor", density},
               {"mobile", true}};
  // The window shows the phone's screen whole, however large the display lets it be.
  if (window && window->width > 0) metrics["scale"] = window->width / cssWidth;
  connection.Send("Emulation.setDeviceMetricsOverride", std::move(metrics), sessionId, {});
  connection.Send("Emulation.setTouchEmulationEnabled",
                  json{{"enabled", true}, {"maxTouchPoints", 5}}, sessionId, {});
  // A person's mouse on the window taps, as a finger on the phone.
  if (window)
    connection.Send("Emulation.setEmitTouchEventsForMouse",
                    json{{"enabled", true}, {"configuration", "mobile"}}, sessionId, {});
}

json PhonePicture(const PhoneScreen& screen, ScreenRect frame) {
  json params{{"format", "png"}};
  if (frame.width <= 0 || frame.height <= 0) return params;
  // The viewport is whole CSS pixels; the clip, in CSS pixels too, gives back the frame's
  // own pixels at the screen's density.
  const double density = screen.ScaleFactor();
  params["clip"] = {{"x", 0},
                    {"y", 0},
                    {"width", frame.width / density},
                    {"height", frame.height / density},
                    {"scale", 1}};
  return params;
}

void PlaceWindow(const std::shared_ptr<DevToolsConnection>& connection, const std::string& targetId,
                 ScreenRect bounds, bool front, std::function<void()> done) {
  const auto finish = [done] {
    if (done) done();
  };
  std::weak_ptr<DevToolsConnection> weakConnection = connection;
  const bool sent = connection->Send(
      "Browser.getWindowForTarget", json{{"targetId", targetId}}, {},
      [weakConnection, targetId, bounds, front, finish](const json* result, const std::string&) {
        auto connection = weakConnection.lock();
        if (!result || !connection) return finish();
        const auto windowId = result->value("windowId", 0);
        const auto bounds_of = [windowId](const json& bounds) {
          return json{{"windowId", windowId}, {"bounds", bounds}};
        };
        // A minimised window takes no bounds: one that comes to the front is brought back
        // first, and one that does not stays as the person left it. The drawing of a page
        // shown as the phone is scaled to its window only at a change of the window's size:
        // the window is set a pixel wider first.
        if (front)
          connection->Send("Browser.setWindowBounds", bounds_of({{"windowState", "normal"}}), {},
                           {});
        connection->Send("Browser.setWindowBounds",
                         bounds_of({{"left", bounds.x},
                                    {"top", bounds.y},
                                    {"width", bounds.width + 1},
                                    {"height", bounds.height}}),
                         {}, {});
        const bool sent = connection->Send(
            "Browser.setWindowBounds", bounds_of({{"width", bounds.width}}), {},
            [weakConnection, targetId, front, finish](const json*, const std::string&) {
              auto connection = weakConnection.lock();
              if (front && connection)
                connection->Send("Target.activateTarget", json{{"targetId", targetId}}, {}, {});
              finish();
            });
        if (!sent) finish();
      });
  if (!sent) finish();
}

void CloseTarget(const std::shared_ptr<DevToolsConnection>& connection,
                 const std::string& targetId) {
  if (!connection || targetId.empty()) return;
  connection->Unwatch(targetId);
  connection->Send("Target.closeTarget", json{{"targetId", targetId}}, {}, {});
}

void InterceptWindowClose(DevToolsConnection& connection, const std::string& sessionId) {
  const std::string binding(kCloseBinding);
  connection.Send("Runtime.addBinding", json{{"name", binding}}, sessionId, {});
  connection.Send("Page.addScriptToEvaluateOnNewDocument",
                  json{{"source", "window.close = function () { " + binding + "(''); };"}},
                  sessionId, {});
  connection.Send("Runtime.enable", json::object(), sessionId, {});
}

void ReportFocus(DevToolsConnection& connection, const std::string& sessionId) {
  const std::string binding(kFocusBinding);
  connection.Send("Runtime.addBinding", json{{"name", binding}, {"executionContextName", kWorld}},
                  sessionId, {});
  connection.Send(
      "Page.addScriptToEvaluateOnNewDocument",
      json{
          {"worldName", kWorld},
          {"source", "(() => { const report = () => " + binding +
                         "(document.hasFocus() && document.visibilityState === 'visible' ? "
                         "'1' : '0'); addEventListener('focus', report); "
                         "addEventListener('blur', report); "
                         "document.addEventListener('visibilitychange', report); report(); })();"}},
      sessionId, {});
}

void RefuseBrowserGestures(DevToolsConnection& connection, const std::string& sessionId) {
  if (!connection.windows()) return;
  json shortcuts = json::array();
  for (const auto shortcut : kBrowserShortcuts) shortcuts.push_back(shortcut);
  // In the page's own world the page cannot take the listeners away; they run first, in the
  // capture phase, and only cancel the browser's default: the page still sees every event.
  // A letter is named by its key's place, as the browser's shortcuts are on any layout.
  const std::string source =
      "(() => { const refused = new Set(" + shortcuts.dump() +
      "); const link = e => e.target.closest && e.target.closest('a[href], area[href]'); "
      "addEventListener('keydown', e => { const key = e.code.startsWith('Key') ? "
      "e.code.slice(3) : e.key; const name = (e.ctrlKey ? 'Ctrl+' : '') + (e.shiftKey ? "
      "'Shift+' : '') + (e.altKey ? 'Alt+' : '') + key; if (refused.has(name)) "
      "e.preventDefault(); }, true); "
      "const editable = e => e.target.closest && e.target.closest('input, textarea, "
      "[contenteditable]'); "
      "addEventListener('contextmenu', e => { if (!editable(e)) e.preventDefault(); }, true); "
      // A file or link dropped outside a text field would otherwise open in a window of its
      // own: the page takes every drop, and the browser does nothing with it.
      "for (const type of ['dragover', 'drop']) addEventListener(type, e => { if (!editable(e)) "
      "e.preventDefault(); }, true); "
      "addEventListener('click', e => { if ((e.ctrlKey || e.shiftKey || e.metaKey) && link(e)) "
      "e.preventDefault(); }, true); "
      "addEventListener('auxclick', e => { if (e.button === 1 && link(e)) e.preventDefault(); "
      "}, true); })();";
  connection.Send("Page.addScriptToEvaluateOnNewDocument",
                  json{{"worldName", kWorld}, {"source", source}}, sessionId, {});
}

void ForgetBlankStart(DevToolsConnection& connection, const std::string& sessionId,
                      const std::string& committedUrl, bool& forgotten) {
  if (forgotten || committedUrl.empty() || committedUrl == "about:blank") return;
  forgotten = true;
  connection.Send("Page.resetNavigationHistory", json::object(), sessionId, {});
}

bool IsAbort(std::string_view errorText) { return errorText == "net::ERR_ABORTED"; }

}  // namespace quillfen::backends
