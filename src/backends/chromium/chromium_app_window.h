#pragma once
// The app window on Chromium: a page target of the web views' browser, sized to the screen,
// whose body is the content the host sets. A click on an enabled button of it calls a binding
// that lives in a script world of its own, out of the page's reach, and comes back as a
// press. Headless without a display; the screen's size is then the page's viewport.
//   auto window = webViews.CreateAppWindow({0, 0, 1080, 1920}, "Quillfen");

#include <memory>
#include <string>
#include <vector>

#include "backends/chromium/chromium_browser.h"
#include "platform/app_window.h"
#include "platform/crypto.h"
#include "platform/web_view.h"

namespace quillfen::backends {

class AppPage;

// The window holds no claim on the browser: a relaunch for a changed popup setting takes the
// page with it, and the window opens a new one at its next use with the content last set.
// A window whose page cannot be created gives up, logging why once. `crypto` decodes the
// screenshots on the browser's reader thread; its Base64Decode must be safe there.
class ChromiumAppWindow : public AppWindow {
 public:
  ChromiumAppWindow(std::shared_ptr<ChromiumBrowser> browser, Crypto& crypto, ScreenRect frame,
                    std::string title);
  ~ChromiumAppWindow() override;
  ChromiumAppWindow(const ChromiumAppWindow&) = delete;
  ChromiumAppWindow& operator=(const ChromiumAppWindow&) = delete;

  void SetContent(const std::string& html) override;
  // The page is drawn as the phone's screen, at its density.
  double PixelRatio() const override { return browser_->options().screen.ScaleFactor(); }
  void SetTurns(const std::vector<ElementTurn>& turns) override;
  std::vector<std::string> TakePresses() override;
  void SaveScreenshot(const std::string& path) override;

 private:
  void EnsureOpen();

  std::shared_ptr<ChromiumBrowser> browser_;
  std::shared_ptr<AppPage> page_;
  bool givenUp_ = false;
};

// The binding a click on an enabled button calls with the button's data-path.
inline constexpr std::string_view kPressBinding = "__quillfenPress";

}  // namespace quillfen::backends
