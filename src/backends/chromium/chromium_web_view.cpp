#include "backends/chromium/chromium_web_view.h"

#include <string>

#include "backends/chromium/chromium_app_window.h"
#include "backends/chromium/chromium_page_opener.h"
#include "backends/chromium/oauth_flow_page.h"
#include "backends/chromium/view_page.h"

namespace quillfen::backends {

ChromiumWebViewPlatform::ChromiumWebViewPlatform(ChromiumOptions options, Log& log,
                                                 HttpRequestFacility& http, Crypto& crypto)
    : browser_(std::make_shared<ChromiumBrowser>(std::move(options), log)),
      http_(http),
      crypto_(crypto) {}

ChromiumWebViewPlatform::~ChromiumWebViewPlatform() = default;

void ChromiumWebViewPlatform::SetJavaScriptCanOpenWindowsAutomatically(bool allowed) {
  browser_->SetPopupsAllowed(allowed);
}

// The app asks this to learn whether the sign-in page can be shown in a real browser engine
// with its protections. On the desktop that engine is Chromium itself (its Safe Browsing
// included), so the honest answer is whether a usable Chromium is found, starts and answers;
// a machine without one answers no and the app stops before the sign-in.
bool ChromiumWebViewPlatform::IsSafeBrowsingSupported() {
  try {
    browser_->AcquireAnswering();
    return true;
  } catch (const std::exception& error) {
    browser_->log().Warning(std::string("Chromium is not usable: ") + error.what());
    return false;
  }
}

std::unique_ptr<WebView> ChromiumWebViewPlatform::CreateWebView() {
  return std::make_unique<ChromiumWebView>(browser_);
}

std::unique_ptr<OAuthFlow> ChromiumWebViewPlatform::StartAuthorizationCodeFlow(
    const OAuthFlowSettings& settings) {
  return StartOAuthFlow(browser_, http_, crypto_, settings);
}

std::unique_ptr<AppWindow> ChromiumWebViewPlatform::CreateAppWindow(ScreenRect frame,
                                                                    std::string title) {
  return std::make_unique<ChromiumAppWindow>(browser_, crypto_, frame, std::move(title));
}

std::unique_ptr<UrlOpener> ChromiumWebViewPlatform::CreatePageOpener() {
  return std::make_unique<ChromiumPageOpener>(browser_);
}

std::unique_ptr<DevToolsRelay> ChromiumWebViewPlatform::CreateRelay(
    const std::filesystem::path& socketPath) {
  return std::make_unique<DevToolsRelay>(browser_, socketPath);
}

void ChromiumWebViewPlatform::SetFocusListener(std::function<void()> changed) {
  browser_->focus()->SetListener(std::move(changed));
}

void ChromiumWebViewPlatform::SetWindowClosedListener(std::function<void(WindowsEnd)> closed) {
  browser_->closes()->SetListener(std::move(closed));
}

void ChromiumWebViewPlatform::SetPagePictures(PagePictures::Namer namer) {
  browser_->pictures()->Set(std::move(namer), crypto_);
}

std::optional<bool> ChromiumWebViewPlatform::TakeFocusChange() {
  return browser_->focus()->TakeChange();
}

}  // namespace quillfen::backends
