// The login scene presented in a real headless Chromium: clicks made through the browser's
// own input reach the controller as presses, a button the interactivity group disables does
// nothing, and a screen change writes a screenshot.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "account/android_silent_login.h"
#include "app/aes_encryption.h"
#include "app/controller.h"
#include "backends/chromium/chromium_app_window.h"
#include "backends/chromium/chromium_browser.h"
#include "backends/chromium/chromium_process.h"
#include "backends/chromium/test_page_driver.h"
#include "backends/openssl/openssl_crypto.h"
#include "engine/ui.h"
#include "fakes/capturing_log.h"
#include "fakes/fake_java_bridge.h"
#include "host/screen_presenter.h"
#include "scenes/login_scene.h"
#include "screens/loading_view.h"
#include "support/scene_fakes.h"
#include "support/temp_folder.h"

namespace quillfen {
namespace {

using backends::json;

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr const char* kClearPrefs = "Canvas/Controller/Loading/ClearPrefs";
constexpr int kWidth = 360;
constexpr int kHeight = 640;

// The login scene on fakes, but for the app window: a real Chromium page, presented from the
// model frame by frame on the manual clock. The test reaches the same browser over its own
// DevTools session, as a member's mouse would.
class ScreenWindowTest : public ::testing::Test {
 protected:
  test_support::SceneFakes sceneFakes;
  fakes::CapturingLog& log = sceneFakes.log;
  fakes::FakeJavaBridge bridge;
  backends::OpenSslCrypto crypto;
  DemoAppConfig appConfig;
  SceneServices services = sceneFakes.Services(appConfig);
  test_support::TempFolder shots{"quillfen-shots"};
  ManualClock clock;
  std::shared_ptr<backends::ChromiumBrowser> browser;
  std::unique_ptr<backends::ChromiumAppWindow> window;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<backends::testing::TestPageDriver> page;

  void SetUp() override {
    if (!backends::FindChromium("")) {
      GTEST_SKIP() << "Chromium is not installed (scripts/install-deps installs it)";
    }
    AesEncryption::SetKey("4711080215926535");
    AndroidSilentLogin::credentialsContentUri = "content://companion/refresh_token";
    appConfig.mistlarkApiConfig.apiUri = "https://api.example/";
    appConfig.mistlarkApiConfig.ssoUri = "https://sso.example/";
    services.analyticsEnabled = false;
    services.crypto = &crypto;
    services.javaBridge = &bridge;
    sceneFakes.appInfo.screen = {.width = kWidth, .height = kHeight, .dpi = 160};
    backends::ChromiumOptions options;
    options.headless = backends::HeadlessMode::Yes;
    browser = std::make_shared<backends::ChromiumBrowser>(options, log);
    window = std::make_unique<backends::ChromiumAppWindow>(
        browser, crypto, ScreenRect{0, 0, kWidth, kHeight}, "Quillfen");
    engine = std::make_unique<Engine>(clock, log);
    engine->RegisterScene(kLoginSceneName, [this](Engine& e) { BuildLoginScene(e, services); });
    auto& presenter = engine->CreateObject("ScreenPresenter");
    presenter.SurviveSceneChanges();
    presenter.AddComponent<ScreenPresenter>(*window, shots.path(), log);
    engine->LoadScene(kLoginSceneName);
    Frame();
    AttachToTheWindow();
  }

  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : log.Lines()) std::cerr << "log: " << line.message << "\n";
    }
    engine.reset();
    window.reset();
    page.reset();
    if (browser) browser->Stop();
  }

  // A frame that leaves the manual clock where it is: the launch sequence stays on its splash
  // while the test waits for the browser.
  void Frame() {
    clock.Advance(0);
    engine->RunFrame();
  }

  // Runs frames until `done`, or fails at the deadline.
  void FramesUntil(const std::function<bool()>& done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never: " << what;
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  json Evaluate(const std::string& expression) { return page->Evaluate(expression); }

  void AttachToTheWindow() {
    page =
        std::make_unique<backends::testing::TestPageDriver>(browser->Acquire(), "data:text/html");
  }

  std::string Query(const std::string& path) {
    return "document.querySelector('" + Selector(path) + "')";
  }
  static std::string Selector(const std::string& path) {
    return "button[data-path=\"" + path + "\"]";
  }

  // The state of the presented button: "absent", "enabled" or "disabled".
  std::string ButtonState(const std::string& path) {
    return Evaluate("(b => !b ? 'absent' : b.disabled ? 'disabled' : 'enabled')(" + Query(path) +
                    ")")
        .get<std::string>();
  }

  // A left click in the middle of the button, through the browser's input pipeline.
  void Click(const std::string& path) { page->Click(Selector(path)); }

  Controller& TheController() const {
    return *engine->Find("Controller")->GetComponent<Controller>();
  }
  bool LoginShown() const { return TheController().LoginView->activeSelf(); }
};

TEST_F(ScreenWindowTest, AClickOnAButtonReachesItsHandlerUnlessTheGroupDisablesIt) {
  FramesUntil([&] { return ButtonState(kClearPrefs) == "enabled"; }, "the button shown");
  const auto cleared = [&] {
    std::size_t count = 0;
    for (const auto& message : log.Messages(LogLevel::Info)) {
      count += message == "Cleared player prefs!" ? 1 : 0;
    }
    return count;
  };

  // The busy signal refuses input: the page shows the button disabled and a click does nothing.
  auto* loading = TheController().LoadingView->GetComponent<LoadingView>();
  loading->ToggleUI(false);
  FramesUntil([&] { return ButtonState(kClearPrefs) == "disabled"; }, "the button disabled");
  Click(kClearPrefs);
  // A round trip through the page after the click: anything it sent has arrived since.
  Evaluate("1");
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_EQ(cleared(), 0u);
  EXPECT_FALSE(log.Contains("A press of a button that no longer takes it"));

  loading->ToggleUI(true);
  FramesUntil([&] { return ButtonState(kClearPrefs) == "enabled"; }, "the button enabled again");
  Click(kClearPrefs);
  FramesUntil([&] { return cleared() == 1; }, "the handler after the click");
  EXPECT_FALSE(LoginShown());
}

TEST_F(ScreenWindowTest, TheBusySpinnerTurnsInThePage) {
  TheController().LoadSignal->SetActive(true);
  const std::string spinner = "document.querySelector('[data-sprite=\"spinner\"]')";
  FramesUntil([&] { return Evaluate(spinner + " !== null").get<bool>(); }, "the spinner shown");
  const auto rotation = [&] { return Evaluate(spinner + ".style.transform").get<std::string>(); };
  const std::string before = rotation();
  // A quarter of a second at the default speed: a quarter turn, sent as turns alone.
  for (int i = 0; i < 15; ++i) {
    clock.Advance(1.0 / 60);
    engine->RunFrame();
  }
  FramesUntil([&] { return rotation() != before; }, "the spinner turned");
  EXPECT_EQ(Evaluate(spinner + " !== null").get<bool>(), true);
}

TEST_F(ScreenWindowTest, EachScreenChangeWritesAPictureOfTheWindow) {
  const auto first = shots.path() / "0001-Login.png";
  FramesUntil([&] { return std::filesystem::exists(first); }, "the first screenshot");

  std::ifstream file(first, std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(png.size(), 24U);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The IHDR chunk: width and height, big-endian, of the window's size.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), kWidth);
  EXPECT_EQ(be32(20), kHeight);

  TheController().DisplayLoginView();
  const auto second = shots.path() / "0002-Login.png";
  FramesUntil([&] { return std::filesystem::exists(second); }, "a screenshot of the login screen");
  EXPECT_NE(std::filesystem::file_size(second), 0U);
  std::ifstream secondFile(second, std::ios::binary);
  const std::string secondPng((std::istreambuf_iterator<char>(secondFile)),
                              std::istreambuf_iterator<char>());
  EXPECT_NE(secondPng, png);
  // Nothing half written is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(shots.path())) {
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
  }
}

}  // namespace
}  // namespace quillfen
