#pragma once
// The web view platform on Chromium, driven over its DevTools protocol through a pipe:
// one browser per platform, started at first use, one page target per web view and per
// OAuth flow. Headless when there is no display.
//   backends::ChromiumWebViewPlatform web({.executable = config.chromiumPath}, log, http, crypto);

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backends/chromium/chromium_browser.h"
#include "backends/chromium/devtools_relay.h"
#include "platform/app_info.h"
#include "platform/app_window.h"
#include "platform/crypto.h"
#include "platform/http_request.h"
#include "platform/log.h"
#include "platform/web_view.h"

namespace quillfen::backends {

// Web views and flows may outlive the platform object; the browser ends with the last of
// them. `http` (the flows' token exchange) and `crypto` (their state and PKCE verifier)
// must outlive them all. Everything is called on the main thread.
class ChromiumWebViewPlatform : public WebViewPlatform {
 public:
  ChromiumWebViewPlatform(ChromiumOptions options, Log& log, HttpRequestFacility& http,
                          Crypto& crypto);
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

  // The app's own window, in the same browser as the web views, which open over it. Its page
  // opens at its first use; a browser that cannot start is logged once and leaves it shut.
  std::unique_ptr<AppWindow> CreateAppWindow(ScreenRect frame, std::string title);

  // Opens web addresses in new windows of this platform's running browser; see
  // ChromiumPageOpener.
  std::unique_ptr<UrlOpener> CreatePageOpener();

  // A local tool's way into this platform's browser; see DevToolsRelay. Throws
  // std::runtime_error.
  std::unique_ptr<DevToolsRelay> CreateRelay(const std::filesystem::path& socketPath);

  // The app's focus, as its pages (the app window, the web views, the sign-in page) report it: the
  // app has focus while one of them is focused and visible. `changed` runs on the browser's reader
  // thread whenever the focus may have changed (empty: nobody is told; once this returns
  // the listener it replaced is not called any more); TakeFocusChange, on the main thread,
  // returns the focus when it differs from what it last returned.
  void SetFocusListener(std::function<void()> changed);
  std::optional<bool> TakeFocusChange();

  // With a display, a person closing the app window or a web view's window (the app's own
  // windows on the desktop) quits the app: `closed` runs on the browser's reader thread then.
  // So does the display going away, told from the thread that watches it. Empty: nobody is
  // told.
  void SetWindowClosedListener(std::function<void(WindowsEnd)> closed);

  // A picture of each page that loads in a web view or a flow, written to the path that
  // `namer` gives on the reader thread for its kind of page (kWebViewPicture,
  // kSignInPicture); empty: none.
  void SetPagePictures(PagePictures::Namer namer);

 private:
  std::shared_ptr<ChromiumBrowser> browser_;
  HttpRequestFacility& http_;
  Crypto& crypto_;
};

}  // namespace quillfen::backends
