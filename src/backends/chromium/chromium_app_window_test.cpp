#include "backends/chromium/chromium_app_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "backends/chromium/oauth_flow_page.h"
#include "backends/chromium/test_page_driver.h"
#include "backends/curl/curl_http.h"
#include "backends/openssl/openssl_crypto.h"
#include "fakes/capturing_log.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"

namespace quillfen::backends {
namespace {

using testing::kNoChromium;
using testing::StartHeadlessBrowser;
using testing::TestPageDriver;

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr const char* kButtons =
    "<button data-path=\"Screen/Off\" disabled><p>Off</p></button>"
    "<button data-path=\"Screen/On\"><p>On</p></button>";

std::string Picture(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One window in a headless Chromium, and the test's own session on its page.
class ChromiumAppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser = StartHeadlessBrowser(log);
    if (!browser) GTEST_SKIP() << kNoChromium;
    window = std::make_unique<ChromiumAppWindow>(browser, crypto, ScreenRect{0, 0, 320, 200},
                                                 "Quillfen");
  }
  void TearDown() override {
    window.reset();
    page.reset();
    if (browser) browser->Stop();
  }

  // A sign-in flow whose pages `site` serves.
  static OAuthFlowSettings SignInSettings(const test_support::LoopbackServer& site) {
    OAuthFlowSettings settings;
    settings.clientId = "c";
    settings.redirectUri = "qxqxc://auth";
    settings.authorizationEndpoint = site.Url("/authorize");
    settings.tokenEndpoint = site.Url("/token");
    return settings;
  }

  // Sets the content and waits until the page shows it.
  void Show(const std::string& html, const std::string& selector) {
    window->SetContent(html);
    if (!page) page = std::make_unique<TestPageDriver>(browser->Acquire(), "data:text/html");
    Until([&] {
      window->TakePresses();
      return page->Evaluate("document.querySelector(" + json(selector).dump() + ") !== null")
          .get<bool>();
    });
  }

  // Polls as the main thread does once a frame.
  static void Until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  fakes::CapturingLog log;
  OpenSslCrypto crypto;
  std::shared_ptr<ChromiumBrowser> browser;
  std::unique_ptr<ChromiumAppWindow> window;
  std::unique_ptr<TestPageDriver> page;
};

TEST_F(ChromiumAppWindowTest, AClickOnAnEnabledButtonIsAPressAndOnADisabledOneNothing) {
  Show(kButtons, "button[data-path=\"Screen/On\"]");
  page->Click("button[data-path=\"Screen/Off\"]");
  page->Click("button[data-path=\"Screen/On\"]");
  std::vector<std::string> presses;
  Until([&] {
    for (auto& press : window->TakePresses()) presses.push_back(std::move(press));
    return !presses.empty();
  });
  EXPECT_EQ(presses, std::vector<std::string>{"Screen/On"});

  // A new content keeps the page's listener: its buttons work the same.
  Show("<button data-path=\"Other/Button\"><p>Other</p></button>",
       "button[data-path=\"Other/Button\"]");
  page->Click("button[data-path=\"Other/Button\"]");
  presses.clear();
  Until([&] {
    for (auto& press : window->TakePresses()) presses.push_back(std::move(press));
    return !presses.empty();
  });
  EXPECT_EQ(presses, std::vector<std::string>{"Other/Button"});
}

TEST_F(ChromiumAppWindowTest, TurnsRotateTheirElementAndLeaveTheRestOfItsStyle) {
  Show("<span id=\"i0\" style=\"color:rgb(255, 0, 0);transform:rotate(0deg)\">x</span>", "#i0");
  window->SetTurns({{"i0", 45}, {"gone", 10}});
  Until([&] {
    return page->Evaluate("document.getElementById('i0').style.transform").get<std::string>() ==
           "rotate(45deg)";
  });
  EXPECT_EQ(page->Evaluate("document.getElementById('i0').style.color").get<std::string>(),
            "rgb(255, 0, 0)");
}

TEST_F(ChromiumAppWindowTest, EachPictureShowsTheContentItWasAskedFor) {
  test_support::TempFolder folder("quillfen-app-window");
  Show("<div id=\"ready\"></div>", "#ready");
  // Asked for back to back: each picture still shows the content set just before it.
  const char* kColours[] = {"#d00", "#00d", "#d00"};
  for (int i = 0; i < 3; ++i) {
    window->SetContent(
        "<div style=\"position:fixed;inset:0;background:" + std::string(kColours[i]) + "\"></div>");
    window->SaveScreenshot((folder.path() / (std::to_string(i) + ".png")).string());
  }
  Until([&] { return std::filesystem::exists(folder.path() / "2.png"); });
  const std::string first = Picture(folder.path() / "0.png");
  EXPECT_EQ(first.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_NE(first, Picture(folder.path() / "1.png"));
  EXPECT_EQ(first, Picture(folder.path() / "2.png"));
}

// The browser is relaunched (for a changed popup setting) with a picture on its way: the new
// page shows that picture's content for it, then the last one.
TEST_F(ChromiumAppWindowTest, APictureTheBrowsersExitTookAlongIsTakenAgainOfItsOwnContent) {
  test_support::TempFolder folder("quillfen-app-window");
  Show("<div id=\"ready\"></div>", "#ready");
  const auto fill = [](const char* colour) {
    return "<div style=\"position:fixed;inset:0;background:" + std::string(colour) + "\"></div>";
  };
  window->SetContent(fill("#d00"));
  window->SaveScreenshot((folder.path() / "lost.png").string());
  window->SetContent(fill("#00d"));
  browser->Stop();
  page.reset();
  Until([&] {
    window->TakePresses();
    return std::filesystem::exists(folder.path() / "lost.png");
  });
  EXPECT_FALSE(log.Contains("was not written"));
  // The same content pictured in the new page: the same picture.
  window->SetContent(fill("#d00"));
  window->SaveScreenshot((folder.path() / "again.png").string());
  Until([&] { return std::filesystem::exists(folder.path() / "again.png"); });
  EXPECT_EQ(Picture(folder.path() / "lost.png"), Picture(folder.path() / "again.png"));
}

TEST_F(ChromiumAppWindowTest, ALostPageIsOpenedAgainWithTheLastContent) {
  Show(kButtons, "button[data-path=\"Screen/On\"]");
  page->Evaluate("1");
  const json targets =
      browser->Acquire()->Call("Target.getTargets", json::object(), {}, std::chrono::seconds(10));
  for (const auto& target : targets.value("targetInfos", json::array())) {
    if (target.value("url", "").starts_with("data:text/html")) {
      browser->Acquire()->Call("Target.closeTarget",
                               json{{"targetId", target.value("targetId", "")}}, {},
                               std::chrono::seconds(10));
    }
  }
  // The main thread's next polls open a new page, which shows the content again.
  std::unique_ptr<TestPageDriver> reopened;
  Until([&] {
    window->TakePresses();
    try {
      reopened = std::make_unique<TestPageDriver>(browser->Acquire(), "data:text/html",
                                                  std::chrono::milliseconds(50));
      return reopened
          ->Evaluate("document.querySelector('button[data-path=\"Screen/On\"]') !== null")
          .get<bool>();
    } catch (const std::exception&) {
      return false;
    }
  });
}

// The sign-in page opens over the window inside the app: the window's loss of focus to it is
// no loss of the app's.
TEST_F(ChromiumAppWindowTest, TheSignInPageOverTheWindowKeepsTheAppFocused) {
  test_support::LoopbackServer site([](const test_support::ReceivedRequest&) {
    return test_support::HtmlReply("<p>sign in</p>");
  });
  Show(kButtons, "button[data-path=\"Screen/On\"]");
  Until([&] { return page->Evaluate("document.hasFocus()").get<bool>(); });
  while (browser->focus()->TakeChange()) {
  }

  CurlHttp http;
  const OAuthFlowSettings settings = SignInSettings(site);
  auto flow = StartOAuthFlow(browser, http, crypto, settings);
  // Until the window has gone behind the sign-in page, and a while after.
  Until([&] {
    EXPECT_NE(browser->focus()->TakeChange(), std::optional<bool>(false));
    return page->Evaluate("document.visibilityState").get<std::string>() == "hidden";
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until) {
    EXPECT_NE(browser->focus()->TakeChange(), std::optional<bool>(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  flow.reset();
}

// Each sign-in page that opens is pictured once its document has loaded, however soon its
// first navigation moves it to another renderer.
TEST_F(ChromiumAppWindowTest, EachSignInPageIsPictured) {
  test_support::LoopbackServer site([](const test_support::ReceivedRequest&) {
    return test_support::HtmlReply("<p>sign in</p>");
  });
  test_support::TempFolder folder("quillfen-sign-in-pictures");
  std::atomic<int> asked = 0;
  browser->pictures()->Set(
      [&](std::string_view kind) {
        return kind == kSignInPicture
                   ? (folder.path() / (std::to_string(++asked) + ".png")).string()
                   : std::string();
      },
      crypto);
  CurlHttp http;
  const OAuthFlowSettings settings = SignInSettings(site);
  for (int opened = 1; opened <= 5; ++opened) {
    SCOPED_TRACE(opened);
    auto flow = StartOAuthFlow(browser, http, crypto, settings);
    const auto picture = folder.path() / (std::to_string(opened) + ".png");
    Until([&] { return std::filesystem::exists(picture); });
    ASSERT_TRUE(std::filesystem::exists(picture)) << "the sign-in page was not pictured";
    EXPECT_TRUE(Picture(picture).starts_with("\x89PNG"));
    flow.reset();
  }
  browser->pictures()->Set({}, crypto);
  EXPECT_EQ(asked.load(), 5) << "one picture per sign-in page";
}

}  // namespace
}  // namespace quillfen::backends
