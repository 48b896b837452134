#pragma once
// The browser behind the web view platform: found, launched with its command line and a
// profile folder at first use, relaunched for a popup setting it was not started with while
// no page is open, and closed with the last user. Pages claim it so it is not relaunched
// under them.
//   auto browser = std::make_shared<ChromiumBrowser>(options, log);
//   BrowserClaim claim(browser);  auto connection = browser->Acquire();  claim.Claim();

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backends/chromium/app_focus.h"
#include "backends/chromium/app_windows.h"
#include "backends/chromium/page_pictures.h"
#include "platform/log.h"
#include "platform/window_activity.h"

namespace quillfen::backends {

class DevToolsConnection;
class TemporaryProfile;

enum class HeadlessMode {
  Auto,
  Yes,
  No
};  // Auto: headless when DISPLAY and WAYLAND_DISPLAY are unset

struct ChromiumOptions {
  std::string executable;  // a path or a name on PATH; empty: "chromium", then "chromium-browser"
  HeadlessMode headless = HeadlessMode::Auto;
  std::string userDataDir;  // empty: a new empty folder per launch, removed afterwards
  std::string stderrPath;   // where the browser's own output goes; empty: nowhere
  std::vector<std::string> extraArguments;
  std::chrono::milliseconds startTimeout{15'000};  // the first answer of a new browser
  PhoneScreen screen;                              // every page is drawn as this device's screen
  std::string appName;  // the app window's title until the app sets its own
  // Whether windows opened by script are let through, until the app says otherwise. A host
  // that knows a later scene allows them starts with them allowed: changing the setting
  // afterwards relaunches the browser, and its windows close and open again.
  bool popupsAllowed = false;
  // With a display, where the app's focus comes from: whether one of the browser's windows
  // is the desktop's active one. Null: from the pages, as headless.
  WindowActivity* windowActivity = nullptr;
};

struct ChromiumLaunch {
  std::string userDataDir;
  bool headless = true;
  bool popupsAllowed = false;
  bool asRoot = false;
  std::vector<std::string> extraArguments;
  std::string appName;  // the start page's title, with a display
};

// With a display, the page the browser starts with: the app window's, blank until the app
// sets its content, in the screens' background colour so that it does not flash white.
std::string StartDocument(const std::string& appName);

// The command line after the executable's name.
std::vector<std::string> ChromiumArguments(const ChromiumLaunch& launch);

class ChromiumBrowser {
 public:
  ChromiumBrowser(ChromiumOptions options, Log& log)
      : options_(std::move(options)), log_(log), popupsAllowed_(options_.popupsAllowed) {}
  ~ChromiumBrowser();
  ChromiumBrowser(const ChromiumBrowser&) = delete;
  ChromiumBrowser& operator=(const ChromiumBrowser&) = delete;

  // Applies from the next launch.
  void SetPopupsAllowed(bool allowed);
  // The running browser, started when needed. Throws std::runtime_error.
  std::shared_ptr<DevToolsConnection> Acquire();
  // The browser that runs now, never started for it; nullptr when none does.
  std::shared_ptr<DevToolsConnection> Running();
  // Acquire, and waits for the browser's first answer within the start timeout.
  std::shared_ptr<DevToolsConnection> AcquireAnswering();
  void Stop();

  const ChromiumOptions& options() const { return options_; }
  Log& log() { return log_; }
  // The focus of the app's windows, whichever browser shows them.
  const std::shared_ptr<AppFocus>& focus() const { return focus_; }
  // The pictures of its loaded pages, whichever browser shows them.
  const std::shared_ptr<PagePictures>& pictures() const { return pictures_; }
  // Whom to tell when a person closes one of the app's windows, whichever browser shows it.
  const std::shared_ptr<WindowCloses>& closes() const { return closes_; }

 private:
  friend class BrowserClaim;
  void StopLocked();
  void WatchWindowsLocked();

  const ChromiumOptions options_;
  Log& log_;
  const std::shared_ptr<AppFocus> focus_ = std::make_shared<AppFocus>();
  const std::shared_ptr<PagePictures> pictures_ = std::make_shared<PagePictures>(log_);
  const std::shared_ptr<WindowCloses> closes_ = std::make_shared<WindowCloses>();
  std::mutex mutex_;
  std::shared_ptr<DevToolsConnection> connection_;
  std::unique_ptr<WindowActivity::Watch> activity_;  // of the current browser's windows
  std::unique_ptr<TemporaryProfile> temporaryProfile_;
  bool popupsAllowed_;
  int pagesInUse_ = 0;  // claims on the current browser
};

// A page's claim on the browser: while held, the browser is not relaunched under it.
class BrowserClaim {
 public:
  explicit BrowserClaim(std::shared_ptr<ChromiumBrowser> browser) : browser_(std::move(browser)) {}
  ~BrowserClaim() { Release(); }
  BrowserClaim(const BrowserClaim&) = delete;
  BrowserClaim& operator=(const BrowserClaim&) = delete;

  void Claim();
  void Release();
  ChromiumBrowser& browser() { return *browser_; }

 private:
  std::shared_ptr<ChromiumBrowser> browser_;
  bool claimed_ = false;
};

}  // namespace quillfen::backends
