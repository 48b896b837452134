#pragma once
// Opens a web address in a new window of the app's running browser (a new page target when it
// is headless): where the desktop's own browser cannot show a page, the app's Chromium does.
// The page is the member's to read and close; the app does not watch it.
//   backends::XdgUrlOpener opener(log, pageOpener.get());  // pageOpener from CreatePageOpener

#include <chrono>
#include <memory>
#include <string>

#include "backends/chromium/chromium_browser.h"
#include "platform/app_info.h"

namespace quillfen::backends {

class ChromiumPageOpener : public UrlOpener {
 public:
  explicit ChromiumPageOpener(std::shared_ptr<ChromiumBrowser> browser,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5))
      : browser_(std::move(browser)), timeout_(timeout) {}

  // Any thread but the browser's reader; waits up to the timeout for the browser's answer. It
  // never starts a browser: one started from a passing thread would end with that thread.
  // Throws std::invalid_argument for anything but a web address, std::runtime_error when
  // no browser runs or it does not open the page.
  void OpenURL(const std::string& url) override;

 private:
  std::shared_ptr<ChromiumBrowser> browser_;
  std::chrono::milliseconds timeout_;
};

}  // namespace quillfen::backends
