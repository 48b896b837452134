// The login scene frame by frame on the fakes and the manual clock: the launch, the three
// sign-in roads, their failures, the lifecycle reports, the orientation and the settings menu.
// Every test ends by checking that no log line holds a secret.

#include "scenes/login_scene.h"

#include <gtest/gtest.h>

#include <memory>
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
#include "screens/login_view.h"
#include "support/jws.h"
#include "support/scene_fakes.h"

namespace quillfen {
namespace {

// Runs the login scene on an engine whose clock, requests, sign-in pages, preferences, analytics
// and Java bridge are all fakes, and compares what it stores, logs, shows and reports with fixed
// lists. A test arranges stored entries and companion data first, because the scene reads them
// after Start; RunSplash and one more Frame then lead to the login screen. Answers are fed in with
// Finish or FinishFlow, and the next Frame delivers them. Counts of events and log lines taken
// before a step let a test compare only what that step added. The cache key and the companion's
// address are static state that SetUp sets again for each test.
constexpr const char* kCacheKey = "4711080215926535";
// SetUp gives this address to the silent sign-in and CompanionHasToken registers it on the fake
// bridge. Both need the same text, or the query finds no provider and the test falls into the case
// of a companion that is not installed.
constexpr const char* kCompanionUri = "content://com.ostravel.companion.credentials/refresh_token";
constexpr const char* kRefreshToken = "rt-companion-5f1c9a";
// Expected as gameName in the reports. Nothing in this fixture sets it, so it has to match the
// product name that SceneFakes supplies, as do the literals "1.0.0" and "com.quillfen.test"
// further down.
constexpr const char* kProduct = "Quillfen Test";
constexpr const char* kGameScene = "GameStandIn";

// The first argument is the account id and the second the kav id, so StoredAccount gives
// "acct-silent-1/kav-silent-1" after this token. The silent and the OAuth token carry different
// ids, which lets a test tell which road stored the session.
const std::string kSilentToken = testing_jws::Token("acct-silent-1", "kav-silent-1");
const std::string kOAuthToken = testing_jws::Token("acct-oauth-2", "kav-oauth-2");
// Decodes, but has neither id. It stands for a token that is readable and still unusable.
const std::string kTokenWithoutClaims = testing_jws::TokenWithPayload(R"({"country":"GB"})");
// Has the kav id but no account id, so processing gets one step further than with
// kTokenWithoutClaims: the silent road logs "Caching account ID:" with nothing after it before it
// gives up.
const std::string kTokenWithoutAccountId =
    testing_jws::TokenWithPayload(R"({"scopes":{"qx":{"acc_id":"kav-only-3"}}})");
// Three parts like the other tokens, but the middle one holds percent signs, which are outside the
// Base64 alphabet, so decoding fails before any claim can be looked up.
const std::string kUndecodableToken = "eyJhbGciOiJSUzI1NiJ9.%%payload-of-7f3e%%.c2ln";

// Joins the pieces without escaping them, so neither argument may contain a quote or a backslash.
// The account id here is separate from the claims inside the token: a body can name "acct-x" while
// its token names no account, and the failed-grant cases rely on that.
std::string GrantBody(const std::string& accessToken, const std::string& accountId) {
  return R"({"access_token":")" + accessToken + R"(","refresh":")" + kRefreshToken +
         R"(","expires_in":3600,"token_type":"Bearer","account_id":")" + accountId + R"("})";
}

// Leaves the error fields at their defaults. A set token is what marks the outcome as a success,
// and the error tests look at exactly that field to tell the two kinds apart.
OAuthFlowOutcome Signed(std::string accessToken) {
  OAuthFlowOutcome outcome;
  OAuthToken token;
  token.accessToken = std::move(accessToken);
  token.refreshToken = kRefreshToken;
  outcome.token = token;
  return outcome;
}
// Leaves the token unset. The code -999 is the one the login screen treats as a cancellation by
// the member; the other codes used here are reported as errors.
OAuthFlowOutcome Failed(std::int64_t code, std::string message) {
  OAuthFlowOutcome outcome;
  outcome.errorCode = code;
  outcome.errorMessage = std::move(message);
  return outcome;
}

// The log, http, preferences, analytics, webViews, browser and appInfo members come from
// SceneFakes. As a base class it is built before the members below and destroyed after them, so
// the engine can use those fakes for its whole life. Among the members the order counts too:
// realCrypto precedes the fake that wraps it, appConfig precedes services, and clock precedes the
// engine that runs on it.
class LoginSceneTest : public ::testing::Test, public test_support::SceneFakes {
 public:
  fakes::FakeJavaBridge bridge;
  backends::OpenSslCrypto realCrypto;
  fakes::FakeCrypto crypto{realCrypto};
  // Filled by a lambda that is called on the spot, so it is complete before services is built from
  // it. The hand-over test changes gameSceneName after that point and the scene sees the new name,
  // so services must go on referring to this object.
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

  // Sets the static key and address before any scene exists and points the services at this
  // fixture's fakes. The scene builder reads services only when the scene loads, so a test may
  // still swap a service, such as the Java bridge, until it calls Start.
  void SetUp() override {
    AesEncryption::SetKey(kCacheKey);
    AndroidSilentLogin::credentialsContentUri = kCompanionUri;
    services.crypto = &crypto;
    services.javaBridge = &bridge;
    services.accountDeletionUrl = "https://privacy.example/delete";
    services.termsOfServiceUrl = "https://legal.example/terms";
    services.privacyPolicyUrl = "https://legal.example/privacy";
    engine = std::make_unique<Engine>(clock, log);
    // The lambda captures the fixture, not a copy of services, and runs again on each load of the
    // login scene. Changes to services or the configuration therefore reach the next Start.
    engine->RegisterScene(kLoginSceneName, [this](Engine& e) { BuildLoginScene(e, services); });
    engine->RegisterScene(kGameScene, [this](Engine& e) {
      ++gameLoads;
      e.CreateObject("GameHostStandIn");
    });
  }

  void TearDown() override {
    // The engine goes first, so lines logged while the scene is torn down are part of the check
    // that follows.
    engine.reset();
    ExpectNoSecretLogged();
  }

  // No log line of any scenario holds a token, a piece of one's claims, an authorization
  // code or the cache key. Tests that clear the log between cases check here first.
  void ExpectNoSecretLogged() const {
    // The last two entries are fragments, not whole values: "auth-code-" catches any authorization
    // code that starts that way, and the other one is the readable middle of kUndecodableToken.
    std::vector<std::string> secrets = {std::string(kRefreshToken), std::string(kCacheKey),
                                        "auth-code-", "payload-of-7f3e"};
    for (const std::string& token : {kSilentToken, kOAuthToken, kTokenWithoutClaims,
                                     kTokenWithoutAccountId, kUndecodableToken}) {
      secrets.push_back(token);
      // Any 24 characters of the claims part hold one of these pieces whole.
      const std::size_t begin = token.find('.') + 1;
      // Takes the text between the first and the last dot. The first and third parts are not cut
      // into pieces; they are covered only by the search for the whole token.
      const std::string claims = token.substr(begin, token.rfind('.') - begin);
      // Pieces of 16 characters start at every eighth position, so a leak cut at an odd place is
      // still found: characters 3 to 26 of the claims contain the piece 8 to 23. The undecodable
      // token's middle part has 19 characters and gives a single piece, at 0, since 8 + 16 is more
      // than 19.
      for (std::size_t at = 0; at + 16 <= claims.size(); at += 8) {
        secrets.push_back(claims.substr(at, 16));
      }
    }
    for (const auto& line : log.Lines()) {
      // Checks each line against the whole list without stopping at the first hit, so one run
      // shows each leaking line. The failure text prints the line and not the secret that was
      // found.
      for (const std::string& secret : secrets) {
        EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
      }
    }
  }
  // Use this instead of clearing the log directly: lines dropped unchecked would escape the check
  // in TearDown, which sees only what is still in the log.
  void ClearLog() {
    ExpectNoSecretLogged();
    log.Clear();
  }

  void Start() { engine->LoadScene(kLoginSceneName); }
  // Moves the clock before running the frame, so the frame already sees the new time. A wait that
  // falls due exactly at that time ends in this frame and not in the next one.
  void Frame(double seconds = 1.0 / 60) {
    clock.Advance(seconds);
    engine->RunFrame();
  }
  // From the start of the scene to the step that ends the splash wait.
  void RunSplash() {
    // The first step stops half a second short and the second reaches the end of the wait, counted
    // from the last Start. The login screen is not up yet afterwards: it appears in the frame
    // after the one that ends the wait, so most tests add one more Frame.
    Frame(Controller::kSplashSeconds - 0.5);
    Frame(0.5);
  }
  // Adds one row with one column to the fixture's own bridge, and it stays there for the rest of
  // the test. With it the silent sign-in sends a grant request and raises the busy signal, which
  // locks the login screen's buttons until the grant is answered.
  void CompanionHasToken() {
    bridge.AddProvider(kCompanionUri, {.columns = {"refresh_token"}, .rows = {{kRefreshToken}}});
  }

  // Looks up the first name through the engine and each further one among the children of the
  // object found so far. For "Canvas/Controller" the first round takes characters 0 to 5 and moves
  // to 7; the second finds no slash, takes the rest up to 17 and moves to 18, which ends the loop.
  // A name that is missing at any level gives nullptr.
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
  // Returns what Click returns, so a caller can assert that the control took the press. A missing
  // object fails the test here without a crash, but an object that exists must carry a Button.
  bool Press(const std::string& path) {
    SceneObject* object = At(path);
    EXPECT_NE(object, nullptr) << path;
    return object != nullptr && object->GetComponent<Button>()->Click();
  }
  // Gives "Loading" or "Login", "Loading+Login" if both are active, and an empty text if neither
  // is active or the canvas is gone. One comparison therefore also proves that the other screen is
  // hidden.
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
  // A line that is switched off and a line that does not exist both give "(hidden)", so the text
  // of an inactive line is not looked at.
  std::string ErrorLine(const char* screen) const {
    SceneObject* line = At(std::string("Canvas/Controller/") + screen + "/ErrorText");
    return line && line->activeSelf() ? line->GetComponent<Text>()->text : "(hidden)";
  }
  // Reads the object without a null check, like the helpers next to it, so it may be called only
  // while the login scene is loaded. After the change to the game the canvas no longer exists.
  bool Busy() const { return At("Canvas/LoadSignal")->activeSelf(); }
  bool Interactable(const char* screen) const {
    return IsInteractableInHierarchy(*At(std::string("Canvas/Controller/") + screen));
  }
  bool DimmerShown() const { return At("Canvas/Controller/Login/Dimmer")->activeSelf(); }
  // The login screen's sign-in as its control runs it, but also while the busy signal locks
  // the screen: a flow begun just before the silent sign-in's request started.
  void StartSignInFlow() {
    // Calls the view directly and so goes past the button, which does not react while the busy
    // signal is up. RunHandler makes the call through the engine, as the other direct calls in
    // these tests do.
    auto& view = *At("Canvas/Controller/Login")->GetComponent<LoginView>();
    engine->RunHandler([&view] { view.DisplayLoginWebView(); });
  }

  // "Track Application Opened", "Screen Login Selected", "Identify kav-1", in order.
  std::vector<std::string> Events() const {
    // Gives an empty list before anything was recorded, since there is no last recording to read
    // then. Otherwise it flattens the latest recording, oldest event first, and the index of an
    // entry here is also its index in that recording's events, which the version test uses.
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
  // Searches from the newest event back, so it finds the latest of several with the same name,
  // such as the second "Application Opened" after a return from the background. Identify events
  // have no useful name and are found by their user id. The result refers into the recording, and
  // a missing event throws, which fails the test at the lookup.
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
    // Stops after count names and gives a shorter list if the event has fewer members, so a
    // comparison with the expected names then fails instead of reading past the end.
    std::vector<std::string> names;
    for (const auto& member : LastEvent(name).properties) {
      if (names.size() == count) break;
      names.push_back(member.first);
    }
    return names;
  }
  std::vector<std::string> EventsSince(std::size_t count) const {
    auto all = Events();
    // A count beyond the end gives an empty list instead of an invalid range. With 5 events and a
    // count of 3 the result is the last two.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())), all.end()};
  }
  std::vector<std::string> LogSince(std::size_t count) const {
    std::vector<std::string> out;
    const auto lines = log.Lines();
    // The start index counts all lines, the facade's own included, so it has to come from
    // log.Lines().size() and not from an earlier result of this method. The facade's lines are
    // dropped only after that. What remains reads like "info No stored keys found.", with the
    // level in front.
    for (std::size_t i = count; i < lines.size(); ++i) {
      // The facade's own lines restate the events, which are checked on their own.
      if (lines[i].message.rfind("Fired SegmentAPI", 0) == 0) continue;
      out.push_back(std::string(LogLevelName(lines[i].level)) + " " + lines[i].message);
    }
    return out;
  }

  // Compares only the start, for lines whose end is outside text such as a Java exception's
  // message.
  bool LoggedStartingWith(LogLevel level, const std::string& prefix) const {
    for (const auto& message : log.Messages(level)) {
      if (message.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // A session as an earlier run stored it, under `key`.
  void StoreSession(const std::string& key, const std::string& token, const std::string& account,
                    const std::string& kav) {
    // Lets a test write entries under a key other than the scene's own. One new IV serves all
    // three values and is stored beside them in Base64, because reading the entries back needs the
    // same IV.
    AesEncryption::SetKey(key);
    const Bytes iv = AesEncryption::GenerateNewIV(crypto);
    preferences.SetString("IV", crypto.Base64Encode(iv));
    preferences.SetString("AccessToken", AesEncryption::Encrypt(crypto, token, iv));
    preferences.SetString("AccountId", AesEncryption::Encrypt(crypto, account, iv));
    preferences.SetString("KavId", AesEncryption::Encrypt(crypto, kav, iv));
    // The key is static, so it has to go back to the scene's key here. Otherwise the scene would
    // read with the foreign key as well and the session written under another key would restore
    // without trouble.
    AesEncryption::SetKey(kCacheKey);
  }
  // Takes the IV entry as the sign that a session exists and otherwise gives "(none)". Decrypting
  // with the current key shows that the scene stored both ids under the same IV and in a form that
  // can be read back.
  std::string StoredAccount() {
    if (!preferences.HasKey("IV")) return "(none)";
    const Bytes iv = crypto.Base64Decode(preferences.GetString("IV"));
    return AesEncryption::Decrypt(crypto, preferences.GetString("AccountId"), iv) + "/" +
           AesEncryption::Decrypt(crypto, preferences.GetString("KavId"), iv);
  }
};

// Follows the silent road with one check per step. The order matters: the launch is reported at
// once, the cache is read when the splash ends, and the install report, the login screen and the
// grant request all come one frame later.
TEST_F(LoginSceneTest, TheTypicalRoadSignsInSilentlyOnAFirstLaunch) {
  CompanionHasToken();
  Start();
  EXPECT_EQ(Events(), std::vector<std::string>{"Track Application Opened"});
  EXPECT_EQ(Screen(), "Loading");
  const JsonObject& opened = LastEvent("Application Opened").properties;
  EXPECT_EQ(opened.Get("fromBackground"), JsonValue(false));
  EXPECT_EQ(opened.Get("version"), JsonValue("1.0.0"));
  EXPECT_EQ(opened.Get("userName"), JsonValue(""));
  EXPECT_EQ(opened.Get("gameName"), JsonValue(kProduct));
  EXPECT_EQ(opened.Get("gameId"), JsonValue("com.quillfen.test"));
  EXPECT_EQ(opened.Get("eventSource"), JsonValue("tests"));
  EXPECT_EQ(LeadingMembers("Application Opened", 4),
            (std::vector<std::string>{"fromBackground", "version", "userName", "gameName"}));

  // Stops a hundredth of a second before the splash ends, to show that nothing has been stored up
  // to that point. The next step crosses the end.
  Frame(Controller::kSplashSeconds - 0.01);
  EXPECT_EQ(preferences.Keys(), std::vector<std::string>{});
  std::size_t lines = log.Lines().size();
  // This step writes AppVersion but records no event. The install report is held back until the
  // next frame, which is why the event count is still 1.
  Frame(0.01);  // the splash wait ends: the cache check, nothing shown yet
  EXPECT_EQ(LogSince(lines), std::vector<std::string>{"info No stored keys found."});
  EXPECT_EQ(preferences.GetString("AppVersion"), "1.0.0");
  EXPECT_EQ(Events().size(), 1u);
  EXPECT_EQ(Screen(), "Loading");
  EXPECT_TRUE(bridge.Calls().empty());

  lines = log.Lines().size();
  Frame();  // the install report, the login screen and the silent sign-in's bridge reads
  EXPECT_EQ(EventsSince(1),
            (std::vector<std::string>{"Track Application Installed", "Screen Login Selected"}));
  const JsonObject& installed = LastEvent("Application Installed").properties;
  EXPECT_EQ(installed.Get("version"), JsonValue("1.0.0"));
  EXPECT_EQ(installed.Get("build"), JsonValue("0.00.00.XXXXXXX"));
  EXPECT_EQ(installed.Get("userName"), JsonValue(""));
  EXPECT_EQ(LeadingMembers("Application Installed", 4),
            (std::vector<std::string>{"version", "build", "userName", "gameName"}));
  EXPECT_EQ(Screen(), "Login");
  // An assertion that ends the test, because the lines below read and finish request 0.
  ASSERT_EQ(http.Count(), 1u);
  EXPECT_EQ(http.Spec(0).url, "https://api.example/auth/v1/token");
  EXPECT_EQ(http.Spec(0).body, std::string("client_id=client-7&grant_type=refresh_token&") +
                                   "refresh_token=" + kRefreshToken);
  EXPECT_TRUE(Busy());
  EXPECT_FALSE(Interactable("Login"));
  EXPECT_TRUE(log.Contains("[SilentLogin] refresh token"));

  http.Finish(0, HttpResult::Success, 200, GrantBody(kSilentToken, "acct-silent-1"));
  lines = log.Lines().size();
  Frame();
  // The lines show that the ids are logged but the token is not: "Bearer token: " has nothing
  // after it.
  EXPECT_EQ(LogSince(lines),
            (std::vector<std::string>{
                "info [SilentLogin] Silent Login received. Account Id = 'acct-silent-1'",
                "info Bearer token: ", "info Caching account ID:acct-silent-1"}));
  EXPECT_EQ(StoredAccount(), "acct-silent-1/kav-silent-1");
  // Three events came before: opened, installed and the login screen. The silent road adds only
  // "Game Started", with neither the Identify nor the "Login Succeeded" event that the OAuth roads
  // send first.
  EXPECT_EQ(EventsSince(3), std::vector<std::string>{"Track Game Started"});
  // No member of its own: the global metadata and the timestamp only.
  EXPECT_EQ(LastEvent("Game Started").properties.size(),
            SegmentAPI::Instance()->GlobalMetaData().size() + 1);
  EXPECT_EQ(engine->activeSceneName(), kGameScene);
  // The singletons came along; nothing of the login scene did.
  EXPECT_NE(MistlarkAPI::Instance, nullptr);
  EXPECT_NE(SegmentAPI::Instance(), nullptr);
  EXPECT_EQ(engine->Find("Canvas"), nullptr);
  // The events are static and outlive the scene. A subscriber left behind by the old controller
  // would still be called for later requests, so both counts must be back at zero.
  EXPECT_EQ(MistlarkAPI::OnResponseComplete.SubscriberCount(), 0u);
  EXPECT_EQ(MistlarkAPI::OnRequestStarted.SubscriberCount(), 0u);
}

TEST_F(LoginSceneTest, ARestoredSessionGoesToTheGameWithoutEverShowingTheLoginScreen) {
  // The companion has a token here on purpose. Without one, the missing bridge calls at the end
  // would say nothing about whether the silent sign-in was stopped.
  CompanionHasToken();
  StoreSession(kCacheKey, kOAuthToken, "acct-oauth-2", "kav-oauth-2");
  Start();
  Frame(Controller::kSplashSeconds - 0.5);
  const std::size_t lines = log.Lines().size();
  Frame(0.5);
  // The step that ends the splash wait restores, identifies, reports and switches.
  EXPECT_EQ(LogSince(lines),
            (std::vector<std::string>{"info Read in keys.",
                                      "info Fetched account ID:acct-oauth-2, Kav:kav-oauth-2"}));
  // The restored ids are identified before the game start is reported, and all of this happens in
  // the step that ends the splash, without the frame of delay that the login screen has.
  EXPECT_EQ(Events(), (std::vector<std::string>{"Track Application Opened", "Identify kav-oauth-2",
                                                "Track Game Started"}));
  EXPECT_EQ(LastEvent("kav-oauth-2").traits.Get("ostravelAccountId"), JsonValue("acct-oauth-2"));
  EXPECT_EQ(engine->activeSceneName(), kGameScene);

  Frame();
  // The install report of the same step still goes out, through the surviving facade; the
  // silent sign-in started in that step ended with the scene before it read anything.
  EXPECT_EQ(EventsSince(3), std::vector<std::string>{"Track Application Installed"});
  Frame();
  EXPECT_TRUE(bridge.Calls().empty());
  EXPECT_EQ(http.Count(), 0u);
  EXPECT_FALSE(log.Contains("Login Selected"));
}

// Covers two different outcomes. A missing entry counts as having no session: no warning, and the
// other entries stay. Entries that are all present but cannot be read cause a warning and are
// deleted. In both cases AppVersion is written and the login screen follows.
TEST_F(LoginSceneTest, StoredSessionsThatCannotBeRestoredLeadToTheLoginScreen) {
  struct Case {
    const char* name;
    std::function<void(LoginSceneTest&)> store;
    const char* warning;  // "" for none
    std::vector<std::string> keysAfter;
  };
  // The cases keep pointers into this string, so it has to outlive the table.
  const std::string deleted =
      "The stored session cannot be read; it is deleted and sign-in is needed.";
  const Case cases[] = {
      {"KavId missing",
       [](LoginSceneTest& t) {
         t.StoreSession(kCacheKey, kOAuthToken, "a", "k");
         t.preferences.DeleteKey("KavId");
       },
       "",
       {"AccessToken", "AccountId", "AppVersion", "IV"}},
      {"written under another cache key",
       [](LoginSceneTest& t) { t.StoreSession("1234567890123456", kOAuthToken, "a", "k"); },
       deleted.c_str(),
       {"AppVersion"}},
      {"IV that is not Base64",
       [](LoginSceneTest& t) {
         t.StoreSession(kCacheKey, kOAuthToken, "a", "k");
         t.preferences.SetString("IV", "not base64!");
       },
       deleted.c_str(),
       {"AppVersion"}},
      {"damaged ciphertext",
       [](LoginSceneTest& t) {
         t.StoreSession(kCacheKey, kOAuthToken, "a", "k");
         t.preferences.SetString("AccountId", "AAAAAAAAAAAAAAAAAAAAAA==");
       },
       deleted.c_str(),
       {"AppVersion"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The session and AppVersion left by the case before would change the result of this one, so
    // each case starts with empty preferences.
    for (const auto& key : preferences.Keys()) preferences.DeleteKey(key);
    c.store(*this);
    Start();
    RunSplash();
    // Ties the two outcomes together: the "No stored keys found." line must appear exactly when
    // the case expects no warning.
    EXPECT_EQ(log.Contains("No stored keys found."), std::string(c.warning).empty());
    if (*c.warning) {
      // Only the newest warning is compared.
      EXPECT_EQ(log.Messages(LogLevel::Warning).back(), c.warning);
    }
    EXPECT_EQ(preferences.Keys(), c.keysAfter);
    EXPECT_EQ(Screen(), "Loading");
    Frame();
    EXPECT_EQ(Screen(), "Login");
    EXPECT_EQ(engine->activeSceneName(), kLoginSceneName);
    EXPECT_EQ(Events().back(), "Screen Login Selected");
    ClearLog();
  }
}

// The stored version is compared and replaced when the splash ends, while the event goes out one
// frame later, ahead of the login screen's own event. An equal version sends nothing.
TEST_F(LoginSceneTest, TheVersionCheckReportsInstallsAndUpdatesOneFrameLater) {
  struct Case {
    const char* name;
    const char* storedVersion;  // nullptr for none
    const char* event;          // nullptr for none
    std::vector<std::string> members;
  };
  const Case cases[] = {
      {"first launch",
       nullptr,
       "Track Application Installed",
       {"version", "build", "userName", "gameName"}},
      {"same version", "1.0.0", nullptr, {}},
      {"other letter case is another version",
       "1.0.0-RC",
       "Track Application Updated",
       {"build", "userName", "gameName"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case leaves "1.0.0" behind, and without this the first-launch case could not be told
    // from the one with an equal version.
    preferences.DeleteKey("AppVersion");
    if (c.storedVersion) preferences.SetString("AppVersion", c.storedVersion);
    Start();
    RunSplash();
    EXPECT_EQ(preferences.GetString("AppVersion"), "1.0.0");
    const std::size_t before = Events().size();
    Frame();
    std::vector<std::string> expected;
    if (c.event) expected.push_back(c.event);
    expected.push_back("Screen Login Selected");
    EXPECT_EQ(EventsSince(before), expected);
    if (c.event) {
      // The version event is the first one after the splash, so it sits exactly at index before.
      const JsonObject& p = analytics.Last().events[before].properties;
      // Cutting 6 characters removes "Track ", so "Track Application Updated" is looked up as
      // "Application Updated".
      EXPECT_EQ(LeadingMembers(std::string(c.event).substr(6), c.members.size()), c.members);
      // Only the install case lists version as its first member, so this expects the member there
      // and its absence in an update. The list is not empty here, because the cases without an
      // event skip this block.
      EXPECT_EQ(p.Has("version"), c.members.front() == "version");
      EXPECT_EQ(p.Get("build"), JsonValue("0.00.00.XXXXXXX"));
      EXPECT_EQ(p.Get("userName"), JsonValue(""));
      EXPECT_EQ(p.Get("gameName"), JsonValue(kProduct));
    }
  }
}

// Both buttons run the same flow and differ in the event, the label and the prompt. No companion
// is set up, so the silent sign-in sends no request and raises no busy signal, and the buttons can
// be pressed at once.
TEST_F(LoginSceneTest, TheOAuthRoadsSignInOrCreateAnAccountAndGoToTheGame) {
  struct Case {
    const char* name;
    const char* control;
    const char* event;
    const char* label;
    const char* prompt;
  };
  const Case cases[] = {
      {"sign in", "SignIn", "Login Selected", "Sign in", ""},
      {"create account", "CreateAccount", "Registration Selected", "Create account", "register"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& key : preferences.Keys()) preferences.DeleteKey(key);
    Start();
    RunSplash();
    Frame();
    ASSERT_EQ(Screen(), "Login");
    // The fake keeps the flows of earlier cases, so the count before the press is also the index
    // of the new flow, and FinishFlow uses it below.
    const std::size_t flows = webViews.startedFlows.size();
    ASSERT_TRUE(Press(std::string("Canvas/Controller/Login/") + c.control));
    const JsonObject& selected = LastEvent(c.event).properties;
    EXPECT_EQ(selected.Get("userName"), JsonValue(""));
    EXPECT_EQ(selected.Get("gameName"), JsonValue(kProduct));
    EXPECT_EQ(selected.Get("textOfButtonOrLink"), JsonValue(c.label));
    EXPECT_EQ(selected.Get("pageOrScreenName"), JsonValue("login"));
    EXPECT_TRUE(DimmerShown());
    ASSERT_EQ(webViews.startedFlows.size(), flows + 1);
    const OAuthFlowSettings& flow = webViews.startedFlows.back();
    EXPECT_EQ(flow.clientId, "client-7");
    // Built from the client id: "client-7" between a fixed prefix and "://auth".
    EXPECT_EQ(flow.redirectUri, "qxqxclient-7://auth");
    EXPECT_EQ(flow.authorizationEndpoint, "https://sso.example/authorize");
    EXPECT_EQ(flow.tokenEndpoint, "https://api.example/auth/v1/token");
    EXPECT_EQ(flow.responseType, "code");
    EXPECT_TRUE(flow.useState);
    EXPECT_TRUE(flow.useCodeChallenge);
    EXPECT_EQ(flow.prompt, c.prompt);

    const std::size_t before = Events().size();
    webViews.FinishFlow(flows, Signed(kOAuthToken));
    Frame();
    // All three events come from the single frame that delivers the token: the member is
    // identified first, then the sign-in is reported, then the game start.
    EXPECT_EQ(EventsSince(before),
              (std::vector<std::string>{"Identify kav-oauth-2", "Track Login Succeeded",
                                        "Track Game Started"}));
    EXPECT_EQ(StoredAccount(), "acct-oauth-2/kav-oauth-2");
    EXPECT_TRUE(log.Contains("Token received"));
    EXPECT_EQ(engine->activeSceneName(), kGameScene);
  }
}

// The prompt belongs to one start and must not carry over to the next. Without a reset, a member
// who tried to create an account first would be sent to registration again when signing in.
TEST_F(LoginSceneTest, CreateAccountThenSignInSendsTheRegisterPromptOnlyFirst) {
  Start();
  RunSplash();
  Frame();
  Press("Canvas/Controller/Login/CreateAccount");
  Press("Canvas/Controller/Login/SignIn");
  ASSERT_EQ(webViews.startedFlows.size(), 2u);
  EXPECT_EQ(webViews.startedFlows[0].prompt, "register");
  EXPECT_EQ(webViews.startedFlows[1].prompt, "");
  EXPECT_TRUE(webViews.FlowCancelled(0));  // the second start replaced the first flow
}

// Sorts outcomes into three kinds. A cancellation is only logged. An error from the sign-in page
// is shown and reported twice, as an application error and as a failed login. A token that arrives
// but cannot be used is shown as -1 and reported only as an application error. None of them stores
// a session.
TEST_F(LoginSceneTest, OAuthErrorsAndUnusableTokensLeaveTheMemberOnTheLoginScreen) {
  struct Case {
    const char* name;
    OAuthFlowOutcome outcome;
    std::vector<std::string> events;
    const char* errorId;  // the login screen's own report, as text; nullptr for none
    std::string errorLine;
    const char* logLine;
  };
  const Case cases[] = {
      {"cancelled", Failed(-999, "cancelled"), {}, nullptr, "(hidden)", "User cancelled login"},
      {"other error",
       Failed(-1, "access_denied"),
       {"Track Application Errored", "Track Login Failed"},
       "-1",
       "-1: access_denied",
       "Error happened: -1 access_denied"},
      {"error with a positive code",
       Failed(3, "server_error"),
       {"Track Application Errored", "Track Login Failed"},
       "3",
       "3: server_error",
       "Error happened: 3 server_error"},
      {"token without account claims",
       Signed(kTokenWithoutClaims),
       {"Track Application Errored"},
       "-1",
       std::string("-1: ") + LoginView::kUnusableTokenMessage,
       "The received token could not be used; no session is stored."},
      {"token whose claims lack the account id",
       Signed(kTokenWithoutAccountId),
       {"Track Application Errored"},
       "-1",
       std::string("-1: ") + LoginView::kUnusableTokenMessage,
       "The received token could not be used; no session is stored."},
      {"token that cannot be decoded",
       Signed(kUndecodableToken),
       {"Track Application Errored"},
       "-1",
       std::string("-1: ") + LoginView::kUnusableTokenMessage,
       "The received token could not be used; no session is stored."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& key : preferences.Keys()) preferences.DeleteKey(key);
    Start();
    RunSplash();
    Frame();
    Press("Canvas/Controller/Login/SignIn");
    const std::size_t before = Events().size();
    webViews.FinishFlow(webViews.startedFlows.size() - 1, c.outcome);
    Frame();
    EXPECT_EQ(EventsSince(before), c.events);
    if (c.errorId) {
      EXPECT_EQ(LastEvent("Application Errored").properties.Get("errorId"), JsonValue(c.errorId));
      EXPECT_EQ(LeadingMembers("Application Errored", 3),
                (std::vector<std::string>{"userName", "gameName", "errorId"}));
    }
    // Picks the errors from the sign-in page: a token leaves this block out, and so does the
    // cancellation, since neither sends a "Login Failed" event.
    if (!c.outcome.token && c.outcome.errorCode != -999) {
      EXPECT_EQ(LastEvent("Login Failed").properties.Get("failureReason"),
                JsonValue(c.outcome.errorMessage));
    }
    EXPECT_EQ(ErrorLine("Login"), c.errorLine);
    EXPECT_TRUE(log.Contains(c.logLine));
    EXPECT_FALSE(DimmerShown());
    // The IV is written with a session, so its absence shows that nothing was stored, not even a
    // part.
    EXPECT_FALSE(preferences.HasKey("IV"));
    EXPECT_EQ(engine->activeSceneName(), kLoginSceneName);
    EXPECT_EQ(Screen(), "Login");

    // The member can try again, and a good token then signs in.
    ASSERT_TRUE(Press("Canvas/Controller/Login/SignIn"));
    EXPECT_TRUE(DimmerShown());
    webViews.FinishFlow(webViews.startedFlows.size() - 1, Signed(kOAuthToken));
    Frame();
    EXPECT_EQ(StoredAccount(), "acct-oauth-2/kav-oauth-2");
    EXPECT_EQ(engine->activeSceneName(), kGameScene);
  }
}

// The configuration check refuses such a name at start; should one slip through, the failed
// hand-over is the frame loop's error and not a sign-in error of the member's token.
TEST_F(LoginSceneTest, AFailedHandOverAfterAStoredOAuthSessionIsNotReportedAsASignInError) {
  // No scene is registered under this name. The change comes after services was built but before
  // Start, and the scene reads the configuration through services.
  appConfig.gameSceneName = "Gaem";
  Start();
  RunSplash();
  Frame();
  Press("Canvas/Controller/Login/SignIn");
  const std::size_t before = Events().size();
  webViews.FinishFlow(webViews.startedFlows.size() - 1, Signed(kOAuthToken));
  Frame();
  // The success events have already gone out when the scene change fails, and the session stays
  // stored. The error must not turn the sign-in into a failed one, so the error line stays hidden.
  EXPECT_EQ(EventsSince(before),
            (std::vector<std::string>{"Identify kav-oauth-2", "Track Login Succeeded",
                                      "Track Game Started"}));
  EXPECT_EQ(StoredAccount(), "acct-oauth-2/kav-oauth-2");
  EXPECT_EQ(ErrorLine("Login"), "(hidden)");
  EXPECT_FALSE(log.Contains("The received token could not be used; no session is stored."));
  bool handOverLogged = false;
  for (const auto& message : log.Messages(LogLevel::Error)) {
    // Searches within the message, because the frame loop may put its own text around the
    // engine's.
    if (message.find("No scene named \"Gaem\" is registered") != std::string::npos) {
      handOverLogged = true;
    }
  }
  EXPECT_TRUE(handOverLogged);
}

// The limit applies to log lines only. The same 5000 characters must reach the error line and the
// failure report uncut.
TEST_F(LoginSceneTest, LongOutsideTextsAreCutInTheLogButShownAndReportedWhole) {
  const std::string longText(5000, 'w');
  struct Case {
    const char* name;
    std::function<void(LoginSceneTest&)> cause;
    std::string errorLine;  // "" when the case shows nothing
    const char* failureReason;
  };
  const Case cases[] = {
      {"sign-in error",
       [&](LoginSceneTest& t) {
         t.Press("Canvas/Controller/Login/SignIn");
         t.webViews.FinishFlow(t.webViews.startedFlows.size() - 1, Failed(7, longText));
       },
       "7: " + longText, "failureReason"},
      {"token-refresh error",
       [&](LoginSceneTest& t) {
         auto& flow = *t.At("Canvas/Controller/Login")->GetComponent<OAuthFlowComponent>();
         t.engine->RunHandler([&] { flow.onRefreshError.Raise(8, longText); });
       },
       "", nullptr},
      {"connection error",
       [&](LoginSceneTest& t) {
         // The request goes through the surviving client's own routine. It then fails with code 0,
         // so the error line begins with "0: ".
         t.engine->RunHandler([&] {
           MistlarkAPI::Instance->StartRoutine(
               MistlarkAPI::Instance->MakeGetRequest(EventIds::GetAccountInfo, "me", ""));
         });
         t.http.Finish(t.http.Count() - 1, HttpResult::ConnectionError, 0, "", longText);
       },
       "0: " + longText, nullptr},
      // Before the grant: the companion that case sets up would hold the screen busy.
      {"account ids of an OAuth token",
       [&](LoginSceneTest& t) {
         t.Press("Canvas/Controller/Login/SignIn");
         t.webViews.FinishFlow(t.webViews.startedFlows.size() - 1,
                               Signed(testing_jws::Token(longText, longText)));
       },
       "", nullptr},
      {"account id of a grant",
       [&](LoginSceneTest& t) {
         t.CompanionHasToken();
         // Starts the scene a second time, because the first run had no companion and sent no
         // grant. Only this run has a request to finish, and it is the newest one.
         t.Start();
         t.RunSplash();
         t.Frame();
         t.http.Finish(t.http.Count() - 1, HttpResult::Success, 200,
                       GrantBody(kTokenWithoutClaims, longText));
       },
       "", nullptr},
      {"account ids of a restored session",
       [&](LoginSceneTest& t) {
         t.StoreSession(kCacheKey, kOAuthToken, longText, longText);
         t.Start();
         t.RunSplash();
       },
       "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& key : preferences.Keys()) preferences.DeleteKey(key);
    Start();
    RunSplash();
    Frame();
    // Drops the lines of the launch, so the length check covers only what the case itself causes.
    ClearLog();
    c.cause(*this);
    Frame();
    // Without any line the loop below would pass without checking anything.
    ASSERT_FALSE(log.Lines().empty());
    for (const auto& line : log.Lines()) {
      if (line.message.rfind("Fired SegmentAPI", 0) == 0) continue;  // the facade's own
      // Far below the 5000 characters of the outside text but with room for the fixed words around
      // it. A failure prints only the first 80 characters.
      EXPECT_LT(line.message.size(), 400u) << line.message.substr(0, 80);
    }
    if (!c.errorLine.empty()) {
      EXPECT_EQ(ErrorLine("Login"), c.errorLine);
    }
    if (c.failureReason) {
      EXPECT_EQ(LastEvent("Login Failed").properties.Get(c.failureReason), JsonValue(longText));
    }
    ClearLog();
  }
}

// Unlike in a sign-in, the code -999 is reported as an application error here and not taken as a
// cancellation. Neither event touches the error line, and a refreshed token is only logged.
TEST_F(LoginSceneTest, RefreshEventsOnlyLogAndReport) {
  Start();
  RunSplash();
  Frame();
  auto& flow = *At("Canvas/Controller/Login")->GetComponent<OAuthFlowComponent>();
  const std::size_t before = Events().size();
  engine->RunHandler([&] { flow.onRefreshError.Raise(-999, "cancelled"); });
  engine->RunHandler([&] { flow.onRefreshTokenReceived.Raise(*Signed(kOAuthToken).token); });
  EXPECT_EQ(EventsSince(before), std::vector<std::string>{"Track Application Errored"});
  EXPECT_EQ(LastEvent("Application Errored").properties.Get("errorId"), JsonValue("-999"));
  EXPECT_TRUE(log.Contains("Error happened in refresh token: -999 cancelled"));
  EXPECT_TRUE(log.Contains("Refresh token received"));
  EXPECT_EQ(ErrorLine("Login"), "(hidden)");
}

// Each way of getting no token must end the same: no request, no busy signal, a login screen that
// stays up, all Java references released and no exception pending.
TEST_F(LoginSceneTest, TheSilentSignInEndsWithoutARequestWhenTheCompanionGivesNoToken) {
  struct Case {
    const char* name;
    std::function<void(fakes::FakeJavaBridge&)> script;
    const char* line;  // a line the road logs
    LogLevel level;
  };
  const Case cases[] = {
      {"companion app not installed", [](fakes::FakeJavaBridge&) {},
       "[SilentLogin] ContentResolver.query() call failed. ", LogLevel::Warning},
      {"provider refuses the caller",
       [](fakes::FakeJavaBridge& b) {
         b.AddProvider(kCompanionUri, {.columns = {"t"}, .rows = {{kRefreshToken}}});
         b.ThrowOn(fakes::JavaCall::Query, {"java.lang.SecurityException: denied", "\tat X"});
       },
       "[SilentLogin] ContentResolver.query() call failed. java.lang.SecurityException: denied",
       LogLevel::Warning},
      {"exception left pending after the query",
       [](fakes::FakeJavaBridge& b) {
         // The provider does hold a token in this case, yet the pending exception makes the road
         // give it up instead of reading on.
         b.AddProvider(kCompanionUri, {.columns = {"t"}, .rows = {{kRefreshToken}}});
         b.LeavePendingAfter(fakes::JavaCall::Query, "java.lang.IllegalStateException: late");
       },
       "Checking for Java Exception", LogLevel::Info},
      {"empty cursor",
       [](fakes::FakeJavaBridge& b) { b.AddProvider(kCompanionUri, {.columns = {"t"}}); },
       "[SilentLogin] cursor.moveToFirst returned false", LogLevel::Error},
      {"empty text in column 0",
       [](fakes::FakeJavaBridge& b) {
         b.AddProvider(kCompanionUri, {.columns = {"t"}, .rows = {{""}}});
       },
       "No refresh token received from ZEZOD", LogLevel::Info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeJavaBridge fresh;
    // The scene takes the bridge from services when it is built, so the swap has to come before
    // Start. A new bridge per case keeps providers and scripted failures apart.
    services.javaBridge = &fresh;
    c.script(fresh);
    Start();
    RunSplash();
    Frame();
    EXPECT_TRUE(log.Contains("No refresh token received from ZEZOD"));
    EXPECT_TRUE(LoggedStartingWith(c.level, c.line));
    EXPECT_EQ(http.Count(), 0u);
    EXPECT_FALSE(Busy());
    EXPECT_EQ(Screen(), "Login");
    EXPECT_TRUE(fresh.LiveRefs().empty());
    EXPECT_FALSE(fresh.HasPendingException());
    // The old scene has to go while fresh is still alive, since it was built with that bridge.
    // After that the pointer returns to the fixture's bridge, before fresh leaves its scope.
    engine->LoadScene(kGameScene);  // the next case starts afresh
    engine->RunFrame();
    services.javaBridge = &bridge;
    ClearLog();
  }
}

TEST_F(LoginSceneTest, AnErrorBeforeTheQueryEndsTheRoutineAndTheFrameLoopLogsIt) {
  fakes::FakeJavaBridge noActivity;
  // The failure comes before the query, so the road does not reach its own handling of a missing
  // token. The error ends the routine and shows up in the log, and the login screen still works
  // because it was shown before.
  noActivity.SetNoActivity();
  services.javaBridge = &noActivity;
  Start();
  RunSplash();
  Frame();
  EXPECT_FALSE(log.Messages(LogLevel::Error).empty());
  EXPECT_EQ(http.Count(), 0u);
  EXPECT_TRUE(noActivity.LiveRefs().empty());
  EXPECT_EQ(Screen(), "Login");
}

// The log lines show how far each answer got. A body that is no JSON fails at once; one without a
// usable token is first logged as received; one with only the kav id also reaches the caching
// line. Each case ends with the same two events and an unlocked screen.
TEST_F(LoginSceneTest, FailedOrUnusableGrantsLowerTheBusySignalAndStoreNothing) {
  struct Case {
    const char* name;
    HttpResult result;
    std::int64_t code;
    std::string body;
    std::string error;
    std::string errorLine;
    std::vector<std::string> lines;  // logged in the frame that delivers the answer
  };
  const std::string unusable =
      "error [SilentLogin] The token endpoint's answer could not be used; no session is stored.";
  const std::string received = "info [SilentLogin] Silent Login received. Account Id = 'acct-x'";
  const Case cases[] = {
      {"401 from the token endpoint",
       HttpResult::ProtocolError,
       401,
       R"({"code":"invalid_grant","message":"The refresh token is invalid"})",
       "HTTP 401",
       "(hidden)",
       {}},
      {"no connection",
       HttpResult::ConnectionError,
       0,
       "",
       "Couldn't connect to server",
       "0: Couldn't connect to server",
       {"error 0: Couldn't connect to server"}},
      {"data processing error",
       HttpResult::DataProcessingError,
       200,
       "",
       "bad data",
       "(hidden)",
       {"info Process data processing error."}},
      {"answer that is no JSON", HttpResult::Success, 200, "<html>", "", "(hidden)", {unusable}},
      {"answer without an access token",
       HttpResult::Success,
       200,
       R"({"account_id":"acct-x"})",
       "",
       "(hidden)",
       {received, "info Bearer token: ", unusable}},
      {"token that cannot be decoded",
       HttpResult::Success,
       200,
       GrantBody(kUndecodableToken, "acct-x"),
       "",
       "(hidden)",
       {received, "info Bearer token: ", unusable}},
      {"token without account claims",
       HttpResult::Success,
       200,
       GrantBody(kTokenWithoutClaims, "acct-x"),
       "",
       "(hidden)",
       {received, "info Bearer token: ", unusable}},
      {"token whose claims lack the account id",
       HttpResult::Success,
       200,
       GrantBody(kTokenWithoutAccountId, "acct-x"),
       "",
       "(hidden)",
       {received, "info Bearer token: ", "info Caching account ID:", unusable}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& key : preferences.Keys()) preferences.DeleteKey(key);
    CompanionHasToken();
    Start();
    RunSplash();
    Frame();
    // The busy signal proves that a grant is under way. Without this the Finish below could hit a
    // request of an earlier case, since the fake keeps counting them.
    ASSERT_TRUE(Busy());
    ASSERT_EQ(Screen(), "Login");
    const std::size_t before = Events().size();
    const std::size_t lines = log.Lines().size();
    http.Finish(http.Count() - 1, c.result, c.code, c.body, c.error);
    Frame();
    EXPECT_EQ(LogSince(lines), c.lines);
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(Interactable("Login"));
    EXPECT_EQ(EventsSince(before),
              (std::vector<std::string>{"Screen Error", "Track Application Errored"}));
    const JsonObject& errored = LastEvent("Application Errored").properties;
    // An HTTP success with an unusable body is reported with its own code, so errorId is 200
    // there. The controller reports a number, while the login screen's own reports in the OAuth
    // tests carry text.
    EXPECT_EQ(errored.Get("errorId"), JsonValue(c.code));  // a number here
    // "NA" stands in when no account is known. The reports of launch, focus and quit use an empty
    // text instead.
    EXPECT_EQ(errored.Get("userName"), JsonValue("NA"));
    EXPECT_EQ(LeadingMembers("Application Errored", 3),
              (std::vector<std::string>{"userName", "gameName", "errorId"}));
    EXPECT_EQ(ErrorLine("Login"), c.errorLine);
    EXPECT_EQ(preferences.Keys(), std::vector<std::string>{"AppVersion"});
    EXPECT_EQ(engine->activeSceneName(), kLoginSceneName);
    EXPECT_EQ(Screen(), "Login");
    ClearLog();
  }
}

// Requests that the flow sends on the request layer (a GET, delivered through its event), and
// one that a facility reports while still in progress.
TEST_F(LoginSceneTest, OutcomesOfOtherRequestsFollowTheirResultKind) {
  struct Case {
    const char* name;
    HttpResult result;
    std::int64_t code;
    std::string body;
    std::string error;
    const char* knownAccount;  // nullptr when the cache holds none
    std::vector<std::string> events;
    std::string errorLine;
    std::vector<std::string> lines;
    bool busyAfter;
  };
  const Case cases[] = {
      {"success changes nothing",
       HttpResult::Success,
       200,
       R"({"name":"x"})",
       "",
       nullptr,
       {},
       "(hidden)",
       {},
       true},
      {"protocol error with an error document",
       HttpResult::ProtocolError,
       403,
       R"({"code":"forbidden","message":"Not allowed here"})",
       "HTTP 403",
       "acct-known-9",
       {"Screen Error", "Track Application Errored"},
       "403: Not allowed here",
       {},
       false},
      {"protocol error with a body that is no document",
       HttpResult::ProtocolError,
       502,
       "Bad gateway",
       "HTTP 502",
       nullptr,
       {"Screen Error", "Track Application Errored"},
       "502: Bad gateway",
       {},
       false},
      {"connection error",
       HttpResult::ConnectionError,
       0,
       "",
       "Timeout was reached",
       nullptr,
       {"Screen Error", "Track Application Errored"},
       "0: Timeout was reached",
       {"error 0: Timeout was reached"},
       false},
      {"data processing error",
       HttpResult::DataProcessingError,
       200,
       "",
       "bad data",
       nullptr,
       {"Screen Error", "Track Application Errored"},
       "(hidden)",
       {"info Process data processing error."},
       false},
      {"still in progress",
       HttpResult::InProgress,
       0,
       "",
       "",
       nullptr,
       {"Screen Error", "Track Application Errored"},
       "(hidden)",
       {"info Process In progress response.",
        "info Request still in progress - display timeout error?"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    RunSplash();
    Frame();
    auto& controller = *At("Canvas/Controller")->GetComponent<Controller>();
    if (c.knownAccount) {
      // Puts the account straight into the controller's data, so the report names "acct-known-9"
      // instead of "NA" without a sign-in.
      engine->RunHandler([&] { (*controller.userData)[DataKeys::AccountId] = c.knownAccount; });
    }
    const std::size_t before = Events().size();
    const std::size_t lines = log.Lines().size();
    if (c.result == HttpResult::InProgress) {
      // No facility delivers an unfinished request; the controller still handles one.
      fakes::FakeHttp stuck;
      const std::unique_ptr<HttpRequest> request = stuck.Send({.method = "GET", .url = "u"});
      engine->RunHandler([&] {
        // Raised by hand, because this request did not go through the client. Without it the check
        // that the signal is lowered would prove nothing.
        controller.DisplayBusySignal();
        controller.OnServiceCallComplete(EventIds::GetAccountInfo, *request);
      });
    } else {
      engine->RunHandler([&] {
        MistlarkAPI::Instance->StartRoutine(
            MistlarkAPI::Instance->MakeGetRequest(EventIds::GetAccountInfo, "account/v1/me", ""));
      });
      // Sending the request raises the signal, so the value checked after the answer is a real
      // change or, for a success, a real absence of one.
      ASSERT_TRUE(Busy());
      http.Finish(http.Count() - 1, c.result, c.code, c.body, c.error);
      Frame();
    }
    EXPECT_EQ(EventsSince(before), c.events);
    if (!c.events.empty()) {
      const JsonObject& errored = LastEvent("Application Errored").properties;
      EXPECT_EQ(errored.Get("errorId"), JsonValue(c.code));
      EXPECT_EQ(errored.Get("userName"), JsonValue(c.knownAccount ? c.knownAccount : "NA"));
    }
    EXPECT_EQ(ErrorLine("Login"), c.errorLine);
    EXPECT_EQ(LogSince(lines), c.lines);
    EXPECT_EQ(Busy(), c.busyAfter);
    EXPECT_EQ(Interactable("Login"), !c.busyAfter);
    EXPECT_EQ(Screen(), "Login");
    EXPECT_EQ(engine->activeSceneName(), kLoginSceneName);
  }
}

// The request client survives the scene change and so does its open request. When the answer
// arrives, no controller may handle it, or the silent account would replace the stored one and the
// game would be loaded again.
TEST_F(LoginSceneTest, ACompletionAfterTheSceneWasReplacedReachesNothing) {
  CompanionHasToken();
  Start();
  RunSplash();
  Frame();
  ASSERT_EQ(http.Count(), 1u);  // the grant is in flight on the surviving request client
  // A sign-in flow started beside it, as one begun before the grant would be.
  StartSignInFlow();
  webViews.FinishFlow(0, Signed(kOAuthToken));
  Frame();
  ASSERT_EQ(engine->activeSceneName(), kGameScene);
  const std::size_t events = Events().size();
  const std::size_t lines = log.Lines().size();
  http.Finish(0, HttpResult::Success, 200, GrantBody(kSilentToken, "acct-silent-1"));
  Frame();
  Frame();
  // Two frames give a late reaction time to show. The stored account is still the one from the
  // OAuth token.
  EXPECT_EQ(Events().size(), events);
  EXPECT_EQ(LogSince(lines), std::vector<std::string>{});
  EXPECT_EQ(StoredAccount(), "acct-oauth-2/kav-oauth-2");
  EXPECT_EQ(gameLoads, 1);
  // The answer has no listener left, yet the client must still let go of the request.
  EXPECT_TRUE(http.IsReleased(0));
}

// The routine that waits for the splash belongs to the scene. If it outlived the scene, it would
// run the cache check and the silent sign-in while the game is active.
TEST_F(LoginSceneTest, TheSplashRoutineEndsWithTheSceneItStartedIn) {
  CompanionHasToken();
  Start();
  Frame();
  // Another scene replaces the login scene before the splash wait is over.
  engine->LoadScene(kGameScene);
  Frame();
  ASSERT_EQ(engine->activeSceneName(), kGameScene);
  const std::size_t events = Events().size();
  const std::size_t lines = log.Lines().size();
  // Four full waits go by, well past the moment the splash would have ended. The lists below must
  // still be empty or unchanged.
  for (int i = 0; i < 4; ++i) Frame(Controller::kSplashSeconds);
  // No cache check, no version report, no silent sign-in: the wait never ended.
  EXPECT_EQ(preferences.Keys(), std::vector<std::string>{});
  EXPECT_EQ(Events().size(), events);
  EXPECT_EQ(LogSince(lines), std::vector<std::string>{});
  EXPECT_TRUE(bridge.Calls().empty());
  EXPECT_EQ(http.Count(), 0u);
}

// The reverse of the race above: the grant wins and the sign-in page is still open. The flow has
// to be cancelled with its scene, so that its result cannot replace the account just stored.
TEST_F(LoginSceneTest, ASignInFlowStillOpenWhenTheSceneIsReplacedEndsWithIt) {
  CompanionHasToken();
  Start();
  RunSplash();
  Frame();
  StartSignInFlow();
  ASSERT_TRUE(DimmerShown());
  ASSERT_FALSE(webViews.FlowCancelled(0));
  // The silent sign-in wins while the member is still on the sign-in page.
  http.Finish(0, HttpResult::Success, 200, GrantBody(kSilentToken, "acct-silent-1"));
  Frame();
  ASSERT_EQ(engine->activeSceneName(), kGameScene);
  EXPECT_TRUE(webViews.FlowCancelled(0));  // so neither a token nor an error can come back
  const std::size_t events = Events().size();
  const std::size_t lines = log.Lines().size();
  Frame();
  Frame();
  EXPECT_EQ(Events().size(), events);
  EXPECT_EQ(LogSince(lines), std::vector<std::string>{});
  EXPECT_EQ(StoredAccount(), "acct-silent-1/kav-silent-1");
}

TEST_F(LoginSceneTest, WithoutSafeBrowsingTheLoadingScreenShowsTheErrorAndNothingFollows) {
  // Set before Start, because the scene checks it on its way out of the splash. The refusal stops
  // everything after that point, so not even AppVersion is written.
  webViews.safeBrowsingSupported = false;
  CompanionHasToken();
  Start();
  RunSplash();
  // Several more frames, because the login screen would normally follow one frame after the
  // splash.
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(ErrorLine("Loading"),
            "-1: TaviskError: Safe browsing is not enabled on this device. Please enable it in "
            "your mobile browser and try again.");
  EXPECT_FALSE(At("Canvas/Controller/Loading/LoadingText")->activeSelf());
  EXPECT_EQ(Screen(), "Loading");
  EXPECT_EQ(Events(), std::vector<std::string>{"Track Application Opened"});
  EXPECT_TRUE(preferences.Keys().empty());
  EXPECT_TRUE(bridge.Calls().empty());
  EXPECT_EQ(http.Count(), 0u);
}

// The splash ends in the cache check, and the refusal is never left: no control of the
// loading screen may go round either to the login screen.
TEST_F(LoginSceneTest, NoControlOfTheLoadingScreenLeavesTheSplashOrTheRefusal) {
  // Walks all objects under the loading screen with a stack and clicks each one that has a button,
  // so a control added later is covered too. The frame after each click lets a delayed screen
  // change show. It also uses a sixtieth of a second of the splash per button, so the presses must
  // stay well within the wait.
  const auto pressEveryControl = [this] {
    std::vector<SceneObject*> pending{At("Canvas/Controller/Loading")};
    while (!pending.empty()) {
      SceneObject* object = pending.back();
      pending.pop_back();
      if (object->GetComponent<Button>() != nullptr) {
        SCOPED_TRACE(object->name());
        object->GetComponent<Button>()->Click();
        Frame();
        EXPECT_EQ(Screen(), "Loading");
      }
      for (SceneObject* child : object->Children()) pending.push_back(child);
    }
  };
  {
    SCOPED_TRACE("during the splash");
    Start();
    Frame();
    pressEveryControl();
    EXPECT_EQ(webViews.startedFlows.size(), 0u);
    // The splash still ends in the cache check, which reports the first install.
    RunSplash();
    Frame();
    EXPECT_EQ(Screen(), "Login");
    EXPECT_TRUE(preferences.HasKey("AppVersion"));
    // The lookup itself is the check, since it throws if the install was not reported.
    EXPECT_EQ(LastEvent("Application Installed").name, "Application Installed");
  }
  {
    SCOPED_TRACE("in the refusal");
    // The first block left AppVersion behind. It has to go, or its absence at the end could not
    // show that the refusal skipped the version check.
    for (const auto& key : preferences.Keys()) preferences.DeleteKey(key);
    webViews.safeBrowsingSupported = false;
    Start();
    RunSplash();
    Frame();
    const std::size_t before = Events().size();
    pressEveryControl();
    EXPECT_EQ(webViews.startedFlows.size(), 0u);
    EXPECT_EQ(EventsSince(before), std::vector<std::string>{});
    EXPECT_FALSE(preferences.HasKey("AppVersion"));
  }
}

TEST_F(LoginSceneTest, BackToLoginForgetsTheSessionAndShowsTheLoginScreenTwice) {
  Start();
  RunSplash();
  Frame();
  StoreSession(kCacheKey, kOAuthToken, "a", "k");
  const std::size_t before = Events().size();
  // The press wipes the session and shows the login screen at once, and it also starts the cache
  // check again. AppVersion is wiped and written anew on the way, so the next frame reports an
  // install and shows the login screen a second time.
  ASSERT_TRUE(Press("Canvas/Controller/Login/BackToLogin"));
  EXPECT_EQ(preferences.Keys(), std::vector<std::string>{"AppVersion"});
  EXPECT_EQ(EventsSince(before), std::vector<std::string>{"Screen Login Selected"});
  EXPECT_EQ(Screen(), "Login");
  Frame();
  EXPECT_EQ(EventsSince(before),
            (std::vector<std::string>{"Screen Login Selected", "Track Application Installed",
                                      "Screen Login Selected"}));
  EXPECT_EQ(Screen(), "Login");
}

// This link only reports and shows the login screen; it deletes nothing. The settings menu's
// log-out, tested further down, does wipe the entries.
TEST_F(LoginSceneTest, LogOutOnTheLoginScreenReportsAndKeepsTheSession) {
  Start();
  RunSplash();
  Frame();
  StoreSession(kCacheKey, kOAuthToken, "a", "k");
  const std::size_t before = Events().size();
  ASSERT_TRUE(Press("Canvas/Controller/Login/LogOutLink"));
  EXPECT_EQ(EventsSince(before),
            (std::vector<std::string>{"Screen Login Selected", "Track Account Logged Out"}));
  EXPECT_EQ(LastEvent("Account Logged Out").properties.Get("logOutCode"), JsonValue("0"));
  EXPECT_TRUE(preferences.HasKey("KavId"));
  // So the next launch restores the session and goes straight to the game.
  Start();
  RunSplash();
  EXPECT_EQ(engine->activeSceneName(), kGameScene);
  EXPECT_TRUE(log.Contains("Fetched account ID:a, Kav:k"));
}

TEST_F(LoginSceneTest, FocusAndQuitAreReportedWithTheKnownAccount) {
  Start();
  engine->NotifyFocusChanged(false);
  EXPECT_EQ(Events().back(), "Track Application Backgrounded");
  EXPECT_EQ(LastEvent("Application Backgrounded").properties.Get("userName"), JsonValue(""));
  EXPECT_EQ(LeadingMembers("Application Backgrounded", 2),
            (std::vector<std::string>{"userName", "gameName"}));
  // A return to the foreground sends "Application Opened" again. LastEvent finds this newer one,
  // which differs from the launch by fromBackground being true.
  engine->NotifyFocusChanged(true);
  const JsonObject& opened = LastEvent("Application Opened").properties;
  EXPECT_EQ(opened.Get("fromBackground"), JsonValue(true));
  EXPECT_EQ(opened.Get("version"), JsonValue("1.0.0"));
  EXPECT_EQ(LeadingMembers("Application Opened", 4),
            (std::vector<std::string>{"fromBackground", "version", "userName", "gameName"}));

  RunSplash();
  Frame();
  Press("Canvas/Controller/Login/SignIn");
  // A token without account claims must leave nothing behind in the controller, so the quit report
  // below still has an empty userName.
  webViews.FinishFlow(0, Signed(kTokenWithoutClaims));
  Frame();  // an unusable token: the member stays, nothing is known of the account
  engine->NotifyAppQuit();
  EXPECT_EQ(Events().back(), "Track Application Closed");
  EXPECT_EQ(LastEvent("Application Closed").properties.Get("userName"), JsonValue(""));
  EXPECT_EQ(LastEvent("Application Closed").properties.Get("gameName"), JsonValue(kProduct));
  EXPECT_EQ(LeadingMembers("Application Closed", 2),
            (std::vector<std::string>{"userName", "gameName"}));
}

TEST_F(LoginSceneTest, QuitWithoutTheAnalyticsFacadeReportsNothingAndFailsNothing) {
  Start();
  RunSplash();
  Frame();
  const std::size_t events = Events().size();
  // Removes the facade before the quit, as can happen when objects are destroyed first. The
  // recording belongs to the fake and can still be read, which is how the unchanged count is
  // checked.
  engine->Destroy(*engine->Find("SegmentAPI"));
  ASSERT_EQ(SegmentAPI::Instance(), nullptr);
  engine->NotifyAppQuit();
  EXPECT_EQ(Events().size(), events);
  EXPECT_TRUE(log.Messages(LogLevel::Error).empty());
}

TEST_F(LoginSceneTest, TheBusySignalBelongsToTheScreenThatWasCurrentWhenItWasRaised) {
  CompanionHasToken();
  Start();
  auto& controller = *At("Canvas/Controller")->GetComponent<Controller>();
  // Raised while the loading screen is current, so that screen is locked. After the change to the
  // login screen and the hiding of the signal, the login screen takes input and the loading screen
  // does not.
  engine->RunHandler([&] { controller.DisplayBusySignal(); });
  EXPECT_FALSE(Interactable("Loading"));
  engine->RunHandler([&] { controller.DisplayView(ViewIds::Login); });
  engine->RunHandler([&] { controller.HideBusySignal(); });
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(Interactable("Login"));
  EXPECT_FALSE(Interactable("Loading"));
}

TEST_F(LoginSceneTest, TheCanvasTakesTheScreenSizeAndFollowsAResize) {
  appInfo.screen = {.width = 1920, .height = 1080, .dpi = 96};
  Start();
  // Collects the names of all active orientation objects under the canvas. If two were active at
  // once, their names would run together and match no expected value.
  auto active = [&] {
    std::string name;
    for (const SceneObject* child : At("Canvas")->Children()) {
      if (child->activeSelf() && child->name().find("scape") != std::string::npos)
        name += child->name();
      if (child->activeSelf() && child->name().find("ortrait") != std::string::npos)
        name += child->name();
    }
    return name;
  };
  EXPECT_EQ(active(), "Landscape");
  appInfo.screen = {.width = 1080, .height = 1920, .dpi = 96};  // the device turns
  // The new size has no effect until a frame runs, because the canvas looks at the screen in its
  // own update.
  EXPECT_EQ(active(), "Landscape");
  Frame();
  EXPECT_EQ(active(), "Portrait");
  // A fixed layout size, not the size of the screen, whose height is 1920 here.
  EXPECT_EQ(At("Canvas")->GetComponent<CanvasScaler>()->referenceResolution, (Vector2{1080, 1980}));
  // Upright like the last screen but wider in proportion, 0.75 against 0.5625, and now the tablet
  // layout is chosen.
  appInfo.screen = {.width = 1536, .height = 2048, .dpi = 96};
  Frame();
  EXPECT_EQ(active(), "PortraitTablet");
}

TEST_F(LoginSceneTest, TheSettingsMenuLogsOutIntoAFreshLoginSceneBesideTheSameSingletons) {
  Start();
  RunSplash();
  Frame();
  // Gives the log-out something to delete; the check that no key is left covers these entries as
  // well as AppVersion.
  StoreSession(kCacheKey, kOAuthToken, "a", "k");
  SegmentAPI* facade = SegmentAPI::Instance();
  MistlarkAPI* client = MistlarkAPI::Instance;
  EXPECT_TRUE(At("Canvas/Controller/Login/Settings/Cog")->activeSelf());
  EXPECT_FALSE(At("Canvas/Controller/Login/Settings/LogOut")->activeSelf());
  ASSERT_TRUE(Press("Canvas/Controller/Login/Settings/Cog"));
  EXPECT_TRUE(At("Canvas/Controller/Login/Settings/Options")->activeSelf());
  // The menu opens without the option to delete the account.
  EXPECT_FALSE(At("Canvas/Controller/Login/Settings/Options/DeleteAccountOption")->activeSelf());
  EXPECT_EQ(
      At("Canvas/Controller/Login/Settings/Options")->GetComponent<LayoutRect>()->localPosition.y,
      -150.0f);
  const std::size_t before = Events().size();
  ASSERT_TRUE(Press("Canvas/Controller/Login/Settings/Options/LogOutOption"));
  EXPECT_TRUE(preferences.Keys().empty());
  // Holds without another frame: the press itself replaces the scene, and the pointers to its
  // objects taken before are no longer valid.
  EXPECT_EQ(engine->activeSceneName(), kLoginSceneName);
  EXPECT_EQ(Screen(), "Loading");
  // The new scene must use the facade and the client that are already there. Second copies would
  // split the recording and the subscriptions.
  EXPECT_EQ(SegmentAPI::Instance(), facade);
  EXPECT_EQ(MistlarkAPI::Instance, client);
  EXPECT_EQ(EventsSince(before), std::vector<std::string>{"Track Application Opened"});
  // The new controller subscribed once, after the old one had gone.
  EXPECT_EQ(MistlarkAPI::OnResponseComplete.SubscriberCount(), 1u);
  RunSplash();
  Frame();
  EXPECT_EQ(Screen(), "Login");
  EXPECT_EQ(Events().back(), "Screen Login Selected");
}

TEST_F(LoginSceneTest, TheLegalLinksOfBothScreensOpenInTheBrowser) {
  Start();
  ASSERT_TRUE(Press("Canvas/Controller/Loading/Terms"));
  ASSERT_TRUE(Press("Canvas/Controller/Loading/Privacy"));
  RunSplash();
  Frame();
  ASSERT_EQ(Screen(), "Login");
  // The order is reversed on this screen, so the list below would also show links that were
  // swapped.
  ASSERT_TRUE(Press("Canvas/Controller/Login/Privacy"));
  ASSERT_TRUE(Press("Canvas/Controller/Login/Terms"));
  EXPECT_EQ(browser.urls, (std::vector<std::string>{
                              "https://legal.example/terms", "https://legal.example/privacy",
                              "https://legal.example/privacy", "https://legal.example/terms"}));
}

TEST_F(LoginSceneTest, ControlsWithoutALabelReportEmptyText) {
  Start();
  RunSplash();
  Frame();
  auto& view = *At("Canvas/Controller/Login")->GetComponent<LoginView>();
  // The labels are taken away after the scene was built. The report must then carry an empty text,
  // and the sign-in flow has to start all the same.
  view.loginText = nullptr;
  view.createAccountText = nullptr;
  for (const char* control : {"SignIn", "CreateAccount"}) {
    SCOPED_TRACE(control);
    const std::size_t flows = webViews.startedFlows.size();
    ASSERT_TRUE(Press(std::string("Canvas/Controller/Login/") + control));
    const AnalyticsEvent& selected = analytics.Last().events.back();
    EXPECT_EQ(selected.properties.Get("textOfButtonOrLink"), JsonValue(""));
    EXPECT_EQ(LeadingMembers(selected.name, 4),
              (std::vector<std::string>{"userName", "gameName", "textOfButtonOrLink",
                                        "pageOrScreenName"}));
    EXPECT_EQ(webViews.startedFlows.size(), flows + 1);
  }
}

// Pressed during the splash, before the cache is read. The session entries and AppVersion go,
// while an entry the scene does not own stays, so this is no deletion of all preferences.
TEST_F(LoginSceneTest, ClearSavedDataOnTheLoadingScreenWipesTheSessionEntries) {
  StoreSession(kCacheKey, kOAuthToken, "a", "k");
  preferences.SetString("AppVersion", "1.0.0");
  preferences.SetString("Unrelated", "kept");
  Start();
  ASSERT_TRUE(Press("Canvas/Controller/Loading/ClearPrefs"));
  EXPECT_EQ(preferences.Keys(), std::vector<std::string>{"Unrelated"});
  EXPECT_TRUE(log.Contains("Cleared player prefs!"));
}

}  // namespace
}  // namespace quillfen
