// The launch and the restore road: the splash, the session cache and the version check, a
// stored session that goes straight to the game, and stored sessions that cannot be read.

#include <functional>
#include <string>
#include <vector>

#include "login_scene/login_scene_fixture.h"

namespace quillfen::testing_login {
namespace {

// Launches the scene over prepared preferences and checks what the end of the splash makes of
// them. In one step the cache check either restores a session and switches to the game or gives
// up, and the version check writes AppVersion. The version event and the login screen follow one
// frame later, so tests look at the stored keys after RunSplash and at the events after one more
// Frame. Preferences outlive a launch, which is why the loops reset them before each Start.
TEST_F(LoginSceneTest, ARestoredSessionGoesToTheGameWithoutEverShowingTheLoginScreen) {
  // The companion has a token on purpose: a silent sign-in that survived the switch to the game
  // would then show up as bridge calls or a request.
  CompanionHasToken();
  StoreSession(kCacheKey, kOAuthToken, "acct-oauth-2", "kav-oauth-2");
  Start();
  // Stops half a second short of the end, so that the lines counted next exclude everything but
  // the final step.
  Frame(Controller::kSplashSeconds - 0.5);
  const std::size_t lines = log.Lines().size();
  Frame(0.5);
  // The step that ends the splash wait restores, identifies, reports and switches.
  EXPECT_EQ(LogSince(lines),
            (std::vector<std::string>{"info Read in keys.",
                                      "info Fetched account ID:acct-oauth-2, Kav:kav-oauth-2"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"Track Application Opened", "Identify kav-oauth-2",
                                                "Track Game Started"}));
  // The identify event is found by its user id, which is the Kav id; the account id travels as a
  // trait.
  EXPECT_EQ(LastEvent("kav-oauth-2").traits.Get("ostravelAccountId"), JsonValue("acct-oauth-2"));
  EXPECT_EQ(engine->activeSceneName(), kGameScene);

  // Three events have been checked by now, so EventsSince(3) below starts at the fourth.
  Frame();
  // The install report of the same step still goes out, through the surviving facade; the
  // silent sign-in started in that step ended with the scene before it read anything.
  EXPECT_EQ(EventsSince(3), std::vector<std::string>{"Track Application Installed"});
  Frame();
  EXPECT_TRUE(bridge.Calls().empty());
  EXPECT_EQ(http.Count(), 0u);
  EXPECT_FALSE(log.Contains("Login Selected"));
}

TEST_F(LoginSceneTest, StoredSessionsThatCannotBeRestoredLeadToTheLoginScreen) {
  struct Case {
    const char* name;
    std::function<void(LoginSceneTest&)> store;
    // Also picks the expected road: an empty warning means that "No stored keys found." is logged,
    // a warning means that this line is absent.
    const char* warning;  // "" for none
    // Read right after the splash, when the version check has already added AppVersion.
    std::vector<std::string> keysAfter;
  };
  // The cases keep pointers into this string, so it has to outlive them.
  const std::string deleted =
      "The stored session cannot be read; it is deleted and sign-in is needed.";
  const Case cases[] = {
      {"KavId missing",
       [](LoginSceneTest& t) {
         t.StoreSession(kCacheKey, kOAuthToken, "a", "k");
         // One missing entry counts as no session at all: no warning is given, and the other three
         // entries stay where they are.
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
         // Only one of the four entries is damaged, yet all four are deleted: a session is
         // restored whole or not at all.
         t.preferences.SetString("AccountId", "AAAAAAAAAAAAAAAAAAAAAA==");
       },
       deleted.c_str(),
       {"AppVersion"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& key : preferences.Keys()) preferences.DeleteKey(key);
    c.store(*this);
    Start();
    RunSplash();
    // The log must have been cleared after the case before, or that case's line would satisfy this
    // check.
    EXPECT_EQ(log.Contains("No stored keys found."), std::string(c.warning).empty());
    if (*c.warning) {
      EXPECT_EQ(log.Messages(LogLevel::Warning).back(), c.warning);
    }
    EXPECT_EQ(preferences.Keys(), c.keysAfter);
    // The cache check alone does not change the screen; the login screen comes with the next
    // frame.
    EXPECT_EQ(Screen(), "Loading");
    Frame();
    EXPECT_EQ(Screen(), "Login");
    EXPECT_EQ(engine->activeSceneName(), kLoginSceneName);
    EXPECT_EQ(Events().back(), "Screen Login Selected");
    ClearLog();
  }
}

TEST_F(LoginSceneTest, TheVersionCheckReportsInstallsAndUpdatesOneFrameLater) {
  struct Case {
    const char* name;
    const char* productVersion;
    const char* storedVersion;  // nullptr for none
    // Doubles as a switch: nullptr means that the login screen's event is expected by itself.
    const char* event;          // nullptr for none
    std::vector<std::string> members;
  };
  // No stored version gives an install, an equal one gives no event, and any difference gives an
  // update. The comparison is exact, so 1.0.0-RC against 1.0.0-rc is an update. An update event
  // has no version member.
  const Case cases[] = {
      {"first launch",
       "1.0.0",
       nullptr,
       "Track Application Installed",
       {"version", "build", "userName", "gameName"}},
      {"same version", "1.0.0", "1.0.0", nullptr, {}},
      {"another version",
       "1.0.1",
       "1.0.0",
       "Track Application Updated",
       {"build", "userName", "gameName"}},
      {"other letter case is another version",
       "1.0.0-rc",
       "1.0.0-RC",
       "Track Application Updated",
       {"build", "userName", "gameName"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    appInfo.application.version = c.productVersion;
    // The iteration before wrote its own version here, and a case without a stored version must
    // not inherit it.
    preferences.DeleteKey("AppVersion");
    if (c.storedVersion) preferences.SetString("AppVersion", c.storedVersion);
    Start();
    RunSplash();
    // The new version is stored in the splash step, before its event goes out.
    EXPECT_EQ(preferences.GetString("AppVersion"), c.productVersion);
    const std::size_t before = Events().size();
    Frame();
    std::vector<std::string> expected;
    if (c.event) expected.push_back(c.event);
    expected.push_back("Screen Login Selected");
    EXPECT_EQ(EventsSince(before), expected);
    if (c.event) {
      // The version event comes ahead of the screen event, so it sits exactly at index before.
      const JsonObject& p = analytics.Last().events[before].properties;
      // substr(6) drops the six characters of "Track ", turning "Track Application Installed" into
      // "Application Installed".
      EXPECT_EQ(LeadingMembers(std::string(c.event).substr(6), c.members.size()), c.members);
      EXPECT_EQ(p.Has("version"), c.members.front() == "version");
      if (p.Has("version")) {
        EXPECT_EQ(p.Get("version"), JsonValue(c.productVersion));
      }
      EXPECT_EQ(p.Get("build"), JsonValue("0.00.00.XXXXXXX"));
      EXPECT_EQ(p.Get("userName"), JsonValue(""));
      EXPECT_EQ(p.Get("gameName"), JsonValue(kProduct));
    }
  }
}

TEST_F(LoginSceneTest, EveryStoredSessionHasAFreshIvAndReplacesTheOneBefore) {
  Start();
  RunSplash();
  Frame();
  // A marker that no version check would write: if storing a session touched AppVersion, the last
  // line of the test would fail.
  preferences.SetString("AppVersion", "0.9-left-alone");
  auto& controller = *At("Canvas/Controller")->GetComponent<Controller>();
  // Reads the raw stored texts, with the IV at index 0 and the three encrypted entries after it.
  const auto stored = [this] {
    std::vector<std::string> texts;
    for (const char* key : {"IV", "AccessToken", "AccountId", "KavId"}) {
      texts.push_back(preferences.GetString(key));
    }
    return texts;
  };
  controller.CacheLoginResponse<JwtPayload>(kOAuthToken);
  const std::vector<std::string> first = stored();
  EXPECT_EQ(crypto.Base64Decode(first[0]).size(), AesEncryption::kIvSize);
  controller.CacheLoginResponse<JwtPayload>(kOAuthToken);
  const std::vector<std::string> second = stored();
  for (std::size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    // The same token is stored twice, so the encrypted texts can differ only because the IV does.
    // An equal pair would mean a reused IV.
    EXPECT_NE(first[i], second[i]);
  }
  EXPECT_EQ(StoredAccount(), "acct-oauth-2/kav-oauth-2");

  // The payload type has to fit the token: JwtRefreshPayload for the silent grant, JwtPayload for
  // the OAuth flow.
  controller.CacheLoginResponse<JwtRefreshPayload>(kSilentToken);
  EXPECT_EQ(StoredAccount(), "acct-silent-1/kav-silent-1");
  const Bytes iv = crypto.Base64Decode(preferences.GetString("IV"));
  // Decrypting with the stored IV shows that the IV and the ciphertext were written as a pair.
  EXPECT_EQ(AesEncryption::Decrypt(crypto, preferences.GetString("AccessToken"), iv), kSilentToken);
  // Still three entries after three stores: a new session overwrites the values in memory instead
  // of adding to them.
  EXPECT_EQ(controller.userData->size(), 3u);
  EXPECT_EQ(controller.AccountId(), "acct-silent-1");
  EXPECT_EQ(controller.KavAccountId(), "kav-silent-1");
  EXPECT_EQ(preferences.GetString("AppVersion"), "0.9-left-alone");
}

// No flow calls it; the settings' own clearing goes through the request layer.
TEST_F(LoginSceneTest, ClearCacheForgetsTheStoredSessionAndChecksTheVersionAfresh) {
  Start();
  RunSplash();
  Frame();
  StoreSession(kCacheKey, kOAuthToken, "a", "k");
  // An entry that the login code does not own, to show that clearing removes named entries and not
  // the whole store.
  preferences.SetString("Unrelated", "kept");
  auto& controller = *At("Canvas/Controller")->GetComponent<Controller>();
  (*controller.userData)[DataKeys::AccountId] = "a";
  const std::size_t before = Events().size();
  const std::size_t lines = log.Lines().size();
  engine->RunHandler([&] { controller.ClearCache(); });
  // AppVersion is here because the version check ran again and wrote it. The install event a frame
  // later shows that it had been deleted first.
  EXPECT_EQ(preferences.Keys(), (std::vector<std::string>{"AppVersion", "Unrelated"}));
  EXPECT_EQ(controller.AccountId(), "");
  EXPECT_EQ(LogSince(lines), std::vector<std::string>{"info No stored keys found."});
  Frame();
  EXPECT_EQ(EventsSince(before),
            (std::vector<std::string>{"Track Application Installed", "Screen Login Selected"}));
  EXPECT_EQ(engine->activeSceneName(), kLoginSceneName);
}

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
  // Four full waits, far more than was left of the splash. A routine still alive would have stored
  // AppVersion by then.
  for (int i = 0; i < 4; ++i) Frame(Controller::kSplashSeconds);
  // No cache check, no version report, no silent sign-in: the wait never ended.
  EXPECT_EQ(preferences.Keys(), std::vector<std::string>{});
  EXPECT_EQ(Events().size(), events);
  EXPECT_EQ(LogSince(lines), std::vector<std::string>{});
  EXPECT_TRUE(bridge.Calls().empty());
  EXPECT_EQ(http.Count(), 0u);
}

}  // namespace
}  // namespace quillfen::testing_login
