#include "backends/chromium/chromium_browser.h"

#include <unistd.h>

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
  if (launch.headless) arguments.emplace_back("--headless");
  if (launch.popupsAllowed) arguments.emplace_back("--disable-popup-blocking");
  // Chromium refuses to start as root with its sandbox; only then is it turned off.
  if (launch.asRoot) arguments.emplace_back("--no-sandbox");
  arguments.insert(arguments.end(), launch.extraArguments.begin(), launch.extraArguments.end());
  arguments.emplace_back("about:blank");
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
  launch.userDataDir = options_.userDataDir;
  if (launch.userDataDir.empty()) {
    temporaryProfile_ = std::make_unique<TemporaryProfile>();
    launch.userDataDir = temporaryProfile_->path();
  }
  connection_ = std::make_shared<DevToolsConnection>(*executable, ChromiumArguments(launch),
                                                     options_.stderrPath, launch.headless,
                                                     launch.popupsAllowed);
  connection_->Send("Target.setDiscoverTargets", json{{"discover", true}}, {}, {});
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

void ChromiumBrowser::StopLocked() {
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
