// The login scene on the real backends: SQLite preferences, OpenSSL, the JNI bridge to the Java
// stand-in of the companion app and libcurl against a loopback token endpoint. A silent sign-in
// stores the session; the next start of the same data folder restores it without any request; a
// store written under another cache key falls back to the login screen.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "account/android_silent_login.h"
#include "app/aes_encryption.h"
#include "backends/curl/curl_http.h"
#include "backends/jni/test_jvm.h"
#include "backends/openssl/openssl_crypto.h"
#include "backends/sqlite/sqlite_preferences.h"
#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "scenes/login_scene.h"
#include "support/jws.h"
#include "support/loopback_server.h"
#include "support/scene_fakes.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCacheKey = "4711080215926535";
constexpr const char* kCompanionUri = "content://com.ostravel.companion.credentials/refresh_token";
constexpr const char* kRefreshToken = "rt-desktop-companion-88";
constexpr const char* kGameScene = "GameStandIn";

// One start of the app on a data folder: every backend built afresh, as a new process would.
struct App {
  App(const std::filesystem::path& folder, const std::string& apiUri, fakes::CapturingLog& log)
      : log(log),
        preferences(folder / "prefs.sqlite3", log),
        bridge((backends::testing::TestDevice().Start({.answer = CompanionAnswer::Token,
                                                       .contentUri = kCompanionUri,
                                                       .tokenFile = folder / "refresh-token"}),
                backends::testing::TestJvm().env()),
               backends::testing::TestDevice(), log) {
    appConfig.mistlarkApiConfig.apiUri = apiUri;
    appConfig.mistlarkApiConfig.ssoUri = apiUri;
    appConfig.mistlarkApiConfig.androidClientId = "quillfen-desktop-dev";
    appConfig.gameSceneName = kGameScene;
    services.crypto = &crypto;
    services.javaBridge = &bridge;
    engine.RegisterScene(kLoginSceneName, [this](Engine& e) { BuildLoginScene(e, services); });
    engine.RegisterScene(kGameScene, [](Engine& e) { e.CreateObject("GameHostStandIn"); });
    engine.LoadScene(kLoginSceneName);
  }

  void Frame() {
    clock.Advance(1.0 / 60);
    engine.RunFrame();
  }
  // Frames until `done` holds; the backends' own threads answer meanwhile.
  bool FramesUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Frame();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  void RunSplash() {
    clock.Advance(3.0);
    engine.RunFrame();
  }
  bool LoginShown() {
    SceneObject* login = engine.Find("Login");
    return login != nullptr && login->activeSelf();
  }

  fakes::CapturingLog& log;
  backends::SqlitePreferences preferences;
  backends::OpenSslCrypto crypto;
  backends::StandInJavaBridge bridge;
  backends::CurlHttp http;
  // Fakes for the services this test does not run for real.
  test_support::SceneFakes fakeServices;
  DemoAppConfig appConfig;
  SceneServices services =
      fakeServices.Services(appConfig, {.log = &log, .http = &http, .preferences = &preferences});
  ManualClock clock;
  Engine engine{clock, log};
};

class LoginOnRealBackendsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AesEncryption::SetKey(kCacheKey);
    AndroidSilentLogin::credentialsContentUri = kCompanionUri;
    // One folder per test: ctest runs the tests of this file side by side.
    folder = std::filesystem::path(::testing::TempDir()) /
             (std::string("login_backends_") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "refresh-token") << kRefreshToken;
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    AndroidSilentLogin::credentialsContentUri.clear();
    for (const auto& line : log.Lines()) {
      for (const std::string& secret :
           {accessToken, std::string(kRefreshToken), std::string(kCacheKey)}) {
        EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
      }
    }
  }

  std::filesystem::path folder;
  fakes::CapturingLog log;
  const std::string accessToken = testing_jws::Token("acct-desktop-1", "kav-desktop-1");
  std::atomic<int> grants = 0;
  std::string grantBody;  // written by the server thread before grants is raised
  test_support::LoopbackServer tokenEndpoint{[this](const test_support::ReceivedRequest& r) {
    if (r.method != "POST" || r.Path() != "/auth/v1/token") return test_support::HtmlReply("", 404);
    grantBody = r.body;
    ++grants;
    return test_support::JsonReply(R"({"access_token":")" + accessToken +
                                   R"(","expires_in":3600,"account_id":"acct-desktop-1"})");
  }};
  std::string ApiUri() const { return tokenEndpoint.Url("/"); }
};

TEST_F(LoginOnRealBackendsTest, ASignInIsStoredAndTheNextStartGoesStraightToTheGame) {
  {
    App app(folder, ApiUri(), log);
    app.RunSplash();
    ASSERT_TRUE(app.FramesUntil([&] { return app.engine.activeSceneName() == kGameScene; }));
    EXPECT_EQ(grants.load(), 1);
    EXPECT_EQ(grantBody, std::string("client_id=quillfen-desktop-dev&grant_type=refresh_token&") +
                             "refresh_token=" + kRefreshToken);
    for (const char* key : {"IV", "AccessToken", "AccountId", "AppVersion", "KavId"}) {
      EXPECT_TRUE(app.preferences.HasKey(key)) << key;
    }
    // Encrypted at rest: neither the token nor the ids stand in the store in the clear.
    EXPECT_NE(app.preferences.GetString("AccessToken"), accessToken);
    EXPECT_NE(app.preferences.GetString("AccountId"), "acct-desktop-1");
  }
  {
    App app(folder, ApiUri(), log);
    log.Clear();
    app.RunSplash();
    // Restored in the step that ends the splash wait.
    EXPECT_EQ(app.engine.activeSceneName(), kGameScene);
    EXPECT_TRUE(log.Contains("Fetched account ID:acct-desktop-1, Kav:kav-desktop-1"));
    for (int i = 0; i < 5; ++i) app.Frame();
    EXPECT_EQ(grants.load(), 1);  // no request at all
    EXPECT_FALSE(log.Contains("[SilentLogin]"));
  }
}

TEST_F(LoginOnRealBackendsTest, AStoreWrittenUnderAnotherCacheKeyFallsBackToTheLoginScreen) {
  {
    AesEncryption::SetKey("9999999999999999");
    App app(folder, ApiUri(), log);
    app.RunSplash();
    ASSERT_TRUE(app.FramesUntil([&] { return app.engine.activeSceneName() == kGameScene; }));
  }
  AesEncryption::SetKey(kCacheKey);
  std::filesystem::remove(folder / "refresh-token");  // the companion app is signed out now
  App app(folder, ApiUri(), log);
  app.RunSplash();
  EXPECT_TRUE(log.Contains("The stored session cannot be read"));
  app.Frame();
  EXPECT_TRUE(app.LoginShown());
  EXPECT_EQ(app.engine.activeSceneName(), kLoginSceneName);
  EXPECT_FALSE(app.preferences.HasKey("IV"));
  EXPECT_TRUE(app.preferences.HasKey("AppVersion"));
  EXPECT_EQ(grants.load(), 1);
}

}  // namespace
}  // namespace quillfen
