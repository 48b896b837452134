#pragma once
// The web view platform on Chromium, driven over its DevTools protocol through a pipe:
// one browser per platform, started at first use, one page target per web view and per
// OAuth flow. Headless when there is no display.
//   backends::ChromiumWebViewPlatform web({.executable = config.chromiumPath}, log);

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/web_view.h"

namespace quillfen::backends {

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
};

struct ChromiumLaunch {
  std::string userDataDir;
  bool headless = true;
  bool popupsAllowed = false;
  bool asRoot = false;
  std::vector<std::string> extraArguments;
};

// The command line after the executable's name.
std::vector<std::string> ChromiumArguments(const ChromiumLaunch& launch);

// Web views and flows may outlive the platform object; the browser ends with the last of them.
// Everything is called on the main thread.
class ChromiumWebViewPlatform : public WebViewPlatform {
 public:
  ChromiumWebViewPlatform(ChromiumOptions options, Log& log);
  ~ChromiumWebViewPlatform() override;
  ChromiumWebViewPlatform(const ChromiumWebViewPlatform&) = delete;
  ChromiumWebViewPlatform& operator=(const ChromiumWebViewPlatform&) = delete;

  // Applies from the next browser launch; the browser is relaunched for it when no page is open.
  void SetJavaScriptCanOpenWindowsAutomatically(bool allowed) override;
  // Whether a usable Chromium exists: found, started and answering. Blocks up to the start timeout.
  bool IsSafeBrowsingSupported() override;
  // The view's page opens with its first Load or Show, which throw std::runtime_error when
  // the browser cannot be started.
  std::unique_ptr<WebView> CreateWebView() override;
  // A flow that cannot start (no browser, settings missing) reports an error outcome.
  std::unique_ptr<OAuthFlow> StartAuthorizationCodeFlow(const OAuthFlowSettings& settings) override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quillfen::backends
