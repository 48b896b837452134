#pragma once
// The login scene frame by frame on the fakes and the manual clock, for the tests of its
// roads: one fixture with the scene's services, frame and screen helpers, the analytics and
// log readers, and a stored session. Every test ends by checking that no log line holds a
// secret.
//   TEST_F(LoginSceneTest, X) { CompanionHasToken(); Start(); RunSplash(); Frame(); ... }

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/android_silent_login.h"
#include "account/mistlark_api.h"
#include "analytics/segment_api.h"
#include "app/aes_encryption.h"
#include "app/controller.h"
#include "backends/openssl/openssl_crypto.h"
#include "engine/ui.h"
#include "fakes/fake_crypto.h"
#include "fakes/fake_java_bridge.h"
#include "scenes/login_scene.h"
#include "screens/login_view.h"
#include "support/jws.h"
#include "support/scene_fakes.h"

namespace quillfen::testing_login {

inline constexpr const char* kCacheKey = "4711080215926535";
inline constexpr const char* kCompanionUri =
    "content://com.ostravel.companion.credentials/refresh_token";
inline constexpr const char* kRefreshToken = "rt-companion-5f1c9a";
inline constexpr const char* kProduct = "Quillfen Test";
inline constexpr const char* kGameScene = "GameStandIn";

inline const std::string kSilentToken = testing_jws::Token("acct-silent-1", "kav-silent-1");
inline const std::string kOAuthToken = testing_jws::Token("acct-oauth-2", "kav-oauth-2");
inline const std::string kTokenWithoutClaims = testing_jws::TokenWithPayload(R"({"country":"GB"})");
inline const std::string kTokenWithoutAccountId =
    testing_jws::TokenWithPayload(R"({"scopes":{"qx":{"acc_id":"kav-only-3"}}})");
inline const std::string kUndecodableToken = "eyJhbGciOiJSUzI1NiJ9.%%payload-of-7f3e%%.c2ln";

inline std::string GrantBody(const std::string& accessToken, const std::string& accountId) {
  return R"({"access_token":")" + accessToken + R"(","refresh":")" + kRefreshToken +
         R"(","expires_in":3600,"token_type":"Bearer","account_id":")" + accountId + R"("})";
}

inline OAuthFlowOutcome Signed(std::string accessToken) {
  OAuthFlowOutcome outcome;
  OAuthToken token;
  token.accessToken = std::move(accessToken);
  token.refreshToken = kRefreshToken;
  outcome.token = token;
  return outcome;
}
inline OAuthFlowOutcome Failed(std::int64_t code, std::string message) {
  OAuthFlowOutcome outcome;
  outcome.errorCode = code;
  outcome.errorMessage = std::move(message);
  return outcome;
}

class LoginSceneTest : public ::testing::Test, public test_support::SceneFakes {
 public:
  fakes::FakeJavaBridge bridge;
  backends::OpenSslCrypto realCrypto;
  fakes::FakeCrypto crypto{realCrypto};
  DemoAppConfig appConfig = [] {
    DemoAppConfig c;
    c.mistlarkApiConfig.apiUri = "https://api.example/";
    c.mistlarkApiConfig.ssoUri = "https://sso.example/";
    c.mistlarkApiConfig.androidClientId = "client-7";
    c.segmentApiConfig.writeKey = "write-key";
    c.segmentApiConfig.eventSource = "tests";
    c.gameSceneName = kGameScene;
    return c;
  }();
  SceneServices services = Services(appConfig);
  ManualClock clock;
  std::unique_ptr<Engine> engine;
  int gameLoads = 0;

  void SetUp() override {
    AesEncryption::SetKey(kCacheKey);
    AndroidSilentLogin::credentialsContentUri = kCompanionUri;
    services.crypto = &crypto;
    services.javaBridge = &bridge;
    services.accountDeletionUrl = "https://privacy.example/delete";
    services.termsOfServiceUrl = "https://legal.example/terms";
    services.privacyPolicyUrl = "https://legal.example/privacy";
    engine = std::make_unique<Engine>(clock, log);
    engine->RegisterScene(kLoginSceneName, [this](Engine& e) { BuildLoginScene(e, services); });
    engine->RegisterScene(kGameScene, [this](Engine& e) {
      ++gameLoads;
      e.CreateObject("GameHostStandIn");
    });
  }

  void TearDown() override {
    engine.reset();
    ExpectNoSecretLogged();
  }

  // No log line of any scenario holds a token, a piece of one's claims, an authorization
  // code or the cache key. Tests that clear the log between cases check here first.
  void ExpectNoSecretLogged() const {
    std::vector<std::string> secrets = {std::string(kRefreshToken), std::string(kCacheKey),
                                        "auth-code-", "payload-of-7f3e"};
    for (const std::string& token : {kSilentToken, kOAuthToken, kTokenWithoutClaims,
                                     kTokenWithoutAccountId, kUndecodableToken}) {
      secrets.push_back(token);
      // Any 24 characters of the claims part hold one of these pieces whole.
      const std::size_t begin = token.find('.') + 1;
      const std::string claims = token.substr(begin, token.rfind('.') - begin);
      for (std::size_t at = 0; at + 16 <= claims.size(); at += 8) {
        secrets.push_back(claims.substr(at, 16));
      }
    }
    for (const auto& line : log.Lines()) {
      for (const std::string& secret : secrets) {
        EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
      }
    }
  }
  void ClearLog() {
    ExpectNoSecretLogged();
    log.Clear();
  }

  void Start() { engine->LoadScene(kLoginSceneName); }
  void Frame(double seconds = 1.0 / 60) {
    clock.Advance(seconds);
    engine->RunFrame();
  }
  // From the start of the scene to the step that ends the splash wait.
  void RunSplash() {
    Frame(Controller::kSplashSeconds - 0.5);
    Frame(0.5);
  }
  void CompanionHasToken() {
    bridge.AddProvider(kCompanionUri, {.columns = {"refresh_token"}, .rows = {{kRefreshToken}}});
  }

  SceneObject* At(const std::string& path) const {
    SceneObject* object = nullptr;
    std::size_t begin = 0;
    while (begin <= path.size()) {
      const std::size_t end = std::min(path.find('/', begin), path.size());
      const std::string name = path.substr(begin, end - begin);
      object = object == nullptr ? engine->Find(name) : object->FindChild(name);
      if (object == nullptr) return nullptr;
      begin = end + 1;
    }
    return object;
  }
  bool Press(const std::string& path) {
    SceneObject* object = At(path);
    EXPECT_NE(object, nullptr) << path;
    return object != nullptr && object->GetComponent<Button>()->Click();
  }
  std::string Screen() const {
    std::string shown;
    for (const char* name : {"Loading", "Login"}) {
      if (SceneObject* screen = At(std::string("Canvas/Controller/") + name);
          screen && screen->activeSelf()) {
        shown += shown.empty() ? name : std::string("+") + name;
      }
    }
    return shown;
  }
  std::string ErrorLine(const char* screen) const {
    SceneObject* line = At(std::string("Canvas/Controller/") + screen + "/ErrorText");
    return line && line->activeSelf() ? line->GetComponent<Text>()->text : "(hidden)";
  }
  bool Busy() const { return At("Canvas/LoadSignal")->activeSelf(); }
  bool Interactable(const char* screen) const {
    return IsInteractableInHierarchy(*At(std::string("Canvas/Controller/") + screen));
  }
  bool DimmerShown() const { return At("Canvas/Controller/Login/Dimmer")->activeSelf(); }
  // The login screen's sign-in as its control runs it, but also while the busy signal locks
  // the screen: a flow begun just before the silent sign-in's request started.
  void StartSignInFlow() {
    auto& view = *At("Canvas/Controller/Login")->GetComponent<LoginView>();
    engine->RunHandler([&view] { view.DisplayLoginWebView(); });
  }

  // "Track Application Opened", "Screen Login Selected", "Identify kav-1", in order.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    if (analytics.Recordings().empty()) return out;
    for (const auto& event : analytics.Last().events) {
      switch (event.type) {
        case AnalyticsEventType::Track:
          out.push_back("Track " + event.name);
          break;
        case AnalyticsEventType::Screen:
          out.push_back("Screen " + event.name);
          break;
        case AnalyticsEventType::Identify:
          out.push_back("Identify " + event.userId);
          break;
        case AnalyticsEventType::Group:
          out.push_back("Group " + event.groupId);
          break;
      }
    }
    return out;
  }
  const AnalyticsEvent& LastEvent(const std::string& name) const {
    const auto& events = analytics.Last().events;
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->name == name || it->userId == name) return *it;
    }
    throw std::logic_error("no event " + name);
  }
  // The first members of the latest event called `name`, in the order they were added; the
  // facade appends the global metadata after them.
  std::vector<std::string> LeadingMembers(const std::string& name, std::size_t count) const {
    std::vector<std::string> names;
    for (const auto& member : LastEvent(name).properties) {
      if (names.size() == count) break;
      names.push_back(member.first);
    }
    return names;
  }
  std::vector<std::string> EventsSince(std::size_t count) const {
    auto all = Events();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())), all.end()};
  }
  std::vector<std::string> LogSince(std::size_t count) const {
    std::vector<std::string> out;
    const auto lines = log.Lines();
    for (std::size_t i = count; i < lines.size(); ++i) {
      // The facade's own lines restate the events, which are checked on their own.
      if (lines[i].message.rfind("Fired SegmentAPI", 0) == 0) continue;
      out.push_back(std::string(LogLevelName(lines[i].level)) + " " + lines[i].message);
    }
    return out;
  }

  bool LoggedStartingWith(LogLevel level, const std::string& prefix) const {
    for (const auto& message : log.Messages(level)) {
      if (message.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // A session as an earlier run stored it, under `key`.
  void StoreSession(const std::string& key, const std::string& token, const std::string& account,
                    const std::string& kav) {
    AesEncryption::SetKey(key);
    const Bytes iv = AesEncryption::GenerateNewIV(crypto);
    preferences.SetString("IV", crypto.Base64Encode(iv));
    preferences.SetString("AccessToken", AesEncryption::Encrypt(crypto, token, iv));
    preferences.SetString("AccountId", AesEncryption::Encrypt(crypto, account, iv));
    preferences.SetString("KavId", AesEncryption::Encrypt(crypto, kav, iv));
    AesEncryption::SetKey(kCacheKey);
  }
  std::string StoredAccount() {
    if (!preferences.HasKey("IV")) return "(none)";
    const Bytes iv = crypto.Base64Decode(preferences.GetString("IV"));
    return AesEncryption::Decrypt(crypto, preferences.GetString("AccountId"), iv) + "/" +
           AesEncryption::Decrypt(crypto, preferences.GetString("KavId"), iv);
  }
};

}  // namespace quillfen::testing_login
