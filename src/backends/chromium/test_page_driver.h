#pragma once
// For the tests: a DevTools session of its own on a page of the app's browser, through which
// a test reads the page and clicks in it with the browser's own mouse input, as a member would.
//   TestPageDriver page(browser->Acquire(), "data:text/html");
//   page.Click("button[data-path=\"Screen/SignIn\"]");

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "backends/chromium/chromium_browser.h"
#include "backends/chromium/devtools_connection.h"

namespace quillfen::backends::testing {

// A headless browser for a test; null when Chromium is not installed, so the test can skip:
//   browser = StartHeadlessBrowser(log);
//   if (!browser) GTEST_SKIP() << kNoChromium;
std::shared_ptr<ChromiumBrowser> StartHeadlessBrowser(Log& log);
inline constexpr const char* kNoChromium =
    "Chromium is not installed (scripts/install-deps installs it)";

class TestPageDriver {
 public:
  // Attaches to the first page whose address starts with `urlPrefix`; throws
  // std::runtime_error when there is none within `timeout`.
  TestPageDriver(std::shared_ptr<DevToolsConnection> connection, std::string_view urlPrefix,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The value of a script expression, as JSON.
  json Evaluate(const std::string& expression);
  // A left click in the middle of the first element that matches `selector`.
  void Click(const std::string& selector);

 private:
  std::shared_ptr<DevToolsConnection> connection_;
  std::string session_;
};

}  // namespace quillfen::backends::testing
