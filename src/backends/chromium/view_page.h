#pragma once
// A web view of the Chromium platform: one page target, opened at its first Load or Show
// and opened again after it was closed, its loads reported as web view events.

#include <memory>

#include "backends/chromium/chromium_browser.h"
#include "platform/web_view.h"

namespace quillfen::backends {

class ViewPage;

// A close of the page (the member closed its window, or it crashed) is reported as
// CloseRequested. The view's should-close handlers answer in the same frame: if they let it
// close, the component hides the view and the page stays closed until the next Show or
// Load; if not, the page is opened again at the next poll with the last address.
class ChromiumWebView : public WebView {
 public:
  explicit ChromiumWebView(std::shared_ptr<ChromiumBrowser> browser);
  ~ChromiumWebView() override;

  // Nothing here has a per-page equivalent in desktop Chromium, so the settings have no
  // effect: a top-level file:// address always loads; file access from file pages would
  // need the browser-wide --allow-file-access-from-files, which is not turned on for one
  // view; cookies follow the profile's policy; Chromium draws its own loading indicator;
  // and windows opened by script follow the platform-wide popup setting.
  void ApplySettings(const WebViewSettings&) override {}
  void SetFrame(ScreenRect frame) override;
  // Load and Show throw std::runtime_error when the browser cannot be started.
  void Load(const std::string& url, ShouldEncode encode) override;
  void Show() override;
  void Hide() override;
  std::vector<WebViewEvent> TakeEvents() override;

 private:
  void EnsureOpen();

  BrowserClaim claim_;
  std::shared_ptr<ViewPage> page_;
  bool reopenPending_ = false;
};

}  // namespace quillfen::backends
