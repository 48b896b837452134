#include "backends/chromium/chromium_browser.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "backends/chromium/chromium_process.h"
#include "backends/chromium/devtools_connection.h"

namespace quillfen::backends {
namespace {

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

}  // namespace

std::string StartDocument(const std::string& appName) {
  std::string title;
  for (const char c : appName) {
    // The name is the app's own; only what would end the address or the title is left out.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '-' || c == '.')
      title += c == ' ' ? std::string("%20") : std::string(1, c);
  }
  return "data:text/html,%3C!doctype%20html%3E%3Cmeta%20name=viewport%20content=%22width=device-"
         "width,initial-scale=1%22%3E%3Ctitle%3E" +
         title + "%3C/title%3E%3Cbody%20style=%22background:%23141821%22%3E";
}

std::vector<std::string> ChromiumArguments(const ChromiumLaunch& launch) {
  std::vector<std::string> arguments{
      "--remote-debugging-pipe",
      "--user-data-dir=" + launch.userDataDir,
      "--no-first-run",
      "--no-default-browser-check",
      // The machines this runs on may have no network beyond loopback; the browser's own
      // background traffic would only fail, many times at every start.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // One renderer per page, as an app's embedded web view has. With a process per site,
      // the first navigation of a new page target can swap renderers while the page's
      // set-up (window-close interception, new-document scripts) is still on its way, and
      // the sign-in page then runs without it. The pages shown are the app's own game and
      // the account service's sign-in page.
      "--disable-site-isolation-trials",
      "--disable-features=site-per-process,IsolateOrigins",
      "--disable-quic",
      "--disable-gpu",
      "--disable-dev-shm-usage",
      "--password-store=basic",
  };
  // Headless, the browser would otherwise open a new-tab page of its own beside the pages the
  // app asks for: one renderer more, and a page a person driving the app would find listed.
  if (launch.headless) {
    arguments.emplace_back("--headless");
    arguments.emplace_back("--no-startup-window");
  }
  if (launch.popupsAllowed) arguments.emplace_back("--disable-popup-blocking");
  // Chromium refuses to start as root with its sandbox; only then is it turned off. With a
  // display it would say so in a bar across the app window; the test-type switch keeps that
  // bar away.
  if (launch.asRoot) arguments.emplace_back("--no-sandbox");
  if (launch.asRoot && !launch.headless) arguments.emplace_back("--test-type");
  arguments.insert(arguments.end(), launch.extraArguments.begin(), launch.extraArguments.end());
  // With a display the browser opens the app window and nothing else.
  if (!launch.headless) arguments.emplace_back("--app=" + StartDocument(launch.appName));
  return arguments;
}

ChromiumBrowser::~ChromiumBrowser() { Stop(); }

void ChromiumBrowser::SetPopupsAllowed(bool allowed) {
  std::lock_guard lock(mutex_);
  popupsAllowed_ = allowed;
}

std::shared_ptr<DevToolsConnection> ChromiumBrowser::Acquire() {
  std::lock_guard lock(mutex_);
  if (connection_ && connection_->Alive() &&
      (connection_->PopupsAllowed() == popupsAllowed_ || pagesInUse_ > 0)) {
    return connection_;
  }
  // Without this line the app's pages would seem to go and come back for no reason.
  if (connection_ && !connection_->Alive()) log_.Warning("Chromium has ended: starting it again");
  StopLocked();
  const auto executable = FindChromium(options_.executable);
  if (!executable) {
    throw std::runtime_error(options_.executable.empty()
                                 ? "Chromium was not found on PATH"
                                 : "Chromium was not found at " + options_.executable);
  }
  ChromiumLaunch launch;
  launch.headless = options_.headless == HeadlessMode::Yes ||
                    (options_.headless == HeadlessMode::Auto && !HasDisplay());
  launch.popupsAllowed = popupsAllowed_;
  launch.asRoot = geteuid() == 0;
  launch.extraArguments = options_.extraArguments;
  launch.appName = options_.appName;
  launch.userDataDir = options_.userDataDir;
  if (launch.userDataDir.empty()) {
    temporaryProfile_ = std::make_unique<TemporaryProfile>();
    launch.userDataDir = temporaryProfile_->path();
  }
  connection_ = std::make_shared<DevToolsConnection>(
      *executable, ChromiumArguments(launch), options_.stderrPath, launch.headless,
      launch.popupsAllowed, log_, options_.screen, closes_);
  connection_->Send("Target.setDiscoverTargets", json{{"discover", true}}, {}, {});
  WatchWindowsLocked();
  return connection_;
}

std::shared_ptr<DevToolsConnection> ChromiumBrowser::Running() {
  std::lock_guard lock(mutex_);
  return connection_ && connection_->Alive() ? connection_ : nullptr;
}

std::shared_ptr<DevToolsConnection> ChromiumBrowser::AcquireAnswering() {
  auto connection = Acquire();
  connection->Call("Browser.getVersion", json::object(), {}, options_.startTimeout);
  return connection;
}

void ChromiumBrowser::Stop() {
  std::lock_guard lock(mutex_);
  StopLocked();
}

// The browser's windows are its own process's. Each browser counts only once one of them has
// been active: until then it is starting, and the app stays as it was.
void ChromiumBrowser::WatchWindowsLocked() {
  if (!options_.windowActivity || connection_->Headless()) return;
  activity_ = options_.windowActivity->WatchProcess(
      connection_->ProcessId(),
      [focus = focus_, seen = false](bool active) mutable {
        seen = seen || active;
        if (seen) focus->SetWindowsActive(active);
      },
      // The browser outlives its display, with windows nobody can see or close.
      [closes = closes_] { closes->Tell(WindowsEnd::DisplayGone); },
      // The watch ends before the connection, which owns the windows.
      [windows = connection_->windows()](ScreenRect freeArea) {
        if (windows) windows->Remeasure(freeArea);
      });
  if (!activity_) return;
  focus_->TakeFromWindows();
  // A window maximised or resized by a person would show the phone's screen in a corner of
  // it, cut off or beside an empty space: every window keeps the place's size.
  if (auto* windows = connection_->windows()) {
    windows->WhenPlaced([watch = activity_.get()](ScreenRect place) {
      watch->HoldSize(place.width, place.height);
    });
  }
}

void ChromiumBrowser::StopLocked() {
  // Before the browser closes, so that its windows going is not the app going behind; the
  // place is not told to a watch that has ended.
  if (connection_ && connection_->windows()) connection_->windows()->WhenPlaced({});
  activity_.reset();
  if (connection_) {
    connection_->Shutdown();
    connection_.reset();
  }
  // After the browser and its helpers have exited.
  temporaryProfile_.reset();
}

void BrowserClaim::Claim() {
  if (claimed_) return;
  std::lock_guard lock(browser_->mutex_);
  ++browser_->pagesInUse_;
  claimed_ = true;
}

void BrowserClaim::Release() {
  if (!claimed_) return;
  std::lock_guard lock(browser_->mutex_);
  --browser_->pagesInUse_;
  claimed_ = false;
}

}  // namespace quillfen::backends
