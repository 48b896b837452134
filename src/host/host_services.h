#pragma once
// The real backends of the desktop host, built once from the configuration, and
// the scenes registered on them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/host_config.h"
#include "engine/engine.h"
#include "host/screen_presenter.h"
#include "platform/app_window.h"
#include "platform/clocks.h"

namespace quillfen {

class HostServices {
 public:
  // `appPackage`: the app package file, the zip that holds the game.
  HostServices(const HostConfig& config, const std::string& appPackage);
  ~HostServices();
  HostServices(const HostServices&) = delete;
  HostServices& operator=(const HostServices&) = delete;

  Log& log();
  const MonotonicClock& monotonicClock() const;
  const HostConfig& config() const;

  struct Backends;
  Backends& backends() { return *backends_; }

 private:
  std::unique_ptr<Backends> backends_;
};

// Delivers the app's focus, as its windows report it, to the engine's focus notification on
// the main thread, for as long as it lives.
class FocusDelivery {
 public:
  FocusDelivery(HostServices& services, Engine& engine);
  ~FocusDelivery();
  FocusDelivery(const FocusDelivery&) = delete;
  FocusDelivery& operator=(const FocusDelivery&) = delete;

 private:
  HostServices& services_;
};

// Asks for the quit that Ctrl-C asks for when a person closes one of the app's windows on
// the desktop, or when the display goes away, for as long as it lives. `quit` runs on the
// browser's reader thread or on the display's watch thread.
class QuitOnWindowClose {
 public:
  QuitOnWindowClose(HostServices& services, std::function<void()> quit);
  ~QuitOnWindowClose();
  QuitOnWindowClose(const QuitOnWindowClose&) = delete;
  QuitOnWindowClose& operator=(const QuitOnWindowClose&) = delete;

 private:
  HostServices& services_;
};

// The X display that DISPLAY names when it cannot be opened: the app's windows would have
// nowhere to show, and its browser would not start. Nothing without one, or under Wayland.
std::optional<std::string> UnusableDisplay();

// Asks the window manager to bring the windows of the app that runs as process `hostPid` to
// the front, as its front window active; whether it was asked (false without a display, a
// window manager or a window of that app).
bool BringToFront(int hostPid);

// The app's window, of the screen's size, in the browser of the web views.
std::unique_ptr<AppWindow> CreateAppWindow(HostServices& services);

// Each page that loads in a web view or as the sign-in page is pictured into `screenshots`
// too: NNNN-signin.png, and a web view's NNNN-SCENE.png after the scene shown, in lower case.
void TakePagePictures(HostServices& services, std::shared_ptr<ScreenshotSequence> screenshots);

// `handler` is told, on the main thread, why the game scene cannot show the game.
void WhenTheGameCannotBeServed(HostServices& services,
                               std::function<void(const std::string& message)> handler);

// Registers the app's scenes in build order and returns their names.
std::vector<std::string> RegisterScenes(Engine& engine, HostServices& services);

}  // namespace quillfen
