// The silent sign-in with the companion app's refresh token: the typical first launch, a
// companion that gives no token, failed or unusable grants, and a grant that ends after the
// scene it was asked for.

#include <functional>
#include <string>
#include <vector>

#include "login_scene/login_scene_fixture.h"

namespace quillfen::testing_login {
namespace {

// Follows the silent sign-in from the companion's refresh token through the token request to the
// stored session and the game. The splash must end first; the next frame shows the login screen,
// reads the token over the bridge and sends the request. An answer handed to http.Finish takes
// effect on the frame after it. A companion without a token or an unusable grant leaves the member
// on the login screen with no session stored. The last tests overlap this road with a sign-in flow
// and check that the one that comes too late changes nothing.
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

  // Stops 0.01 seconds before the end to show that the preferences are untouched until the wait is
  // over.
  Frame(Controller::kSplashSeconds - 0.01);
  EXPECT_EQ(preferences.Keys(), std::vector<std::string>{});
  std::size_t lines = log.Lines().size();
  Frame(0.01);  // the splash wait ends: the cache check, nothing shown yet
  EXPECT_EQ(LogSince(lines), std::vector<std::string>{"info No stored keys found."});
  // The version is stored now, but its install report waits for the next frame, so the count of
  // events is still one.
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
  ASSERT_EQ(http.Count(), 1u);
  EXPECT_EQ(http.Spec(0).url, "https://api.example/auth/v1/token");
  // The whole body is compared, so the order of the form fields is pinned too.
  EXPECT_EQ(http.Spec(0).body, std::string("client_id=client-7&grant_type=refresh_token&") +
                                   "refresh_token=" + kRefreshToken);
  // The signal stays up while the grant is in flight, and the login screen takes no input
  // meanwhile.
  EXPECT_TRUE(Busy());
  EXPECT_FALSE(Interactable("Login"));
  EXPECT_TRUE(log.Contains("[SilentLogin] refresh token"));

  http.Finish(0, HttpResult::Success, 200, GrantBody(kSilentToken, "acct-silent-1"));
  // Counted after Finish and before Frame, so these lines prove that the answer is handled in the
  // frame.
  lines = log.Lines().size();
  Frame();
  // The bearer line ends right after its label, so the comparison would also fail if the token
  // text were logged there.
  EXPECT_EQ(LogSince(lines),
            (std::vector<std::string>{
                "info [SilentLogin] Silent Login received. Account Id = 'acct-silent-1'",
                "info Bearer token: ", "info Caching account ID:acct-silent-1"}));
  EXPECT_EQ(StoredAccount(), "acct-silent-1/kav-silent-1");
  // Opened, Installed and Login Selected are the three events before this one.
  EXPECT_EQ(EventsSince(3), std::vector<std::string>{"Track Game Started"});
  // No member of its own: the global metadata and the timestamp only.
  EXPECT_EQ(LastEvent("Game Started").properties.size(),
            SegmentAPI::Instance()->GlobalMetaData().size() + 1);
  EXPECT_EQ(engine->activeSceneName(), kGameScene);
  // The singletons came along; nothing of the login scene did.
  EXPECT_NE(MistlarkAPI::Instance, nullptr);
  EXPECT_NE(SegmentAPI::Instance(), nullptr);
  EXPECT_EQ(engine->Find("Canvas"), nullptr);
  // These events belong to the class and outlive the scene, so a handler left subscribed would
  // still be called after its controller was gone.
  EXPECT_EQ(MistlarkAPI::OnResponseComplete.SubscriberCount(), 0u);
  EXPECT_EQ(MistlarkAPI::OnRequestStarted.SubscriberCount(), 0u);
}

TEST_F(LoginSceneTest, TheSilentSignInEndsWithoutARequestWhenTheCompanionGivesNoToken) {
  struct Case {
    const char* name;
    // Prepares a bridge that is new for this case. The first case adds nothing, which stands for a
    // missing companion app.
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
         // Only the first line of the exception is expected in the warning. The check is on the
         // start of the logged line.
         b.ThrowOn(fakes::JavaCall::Query, {"java.lang.SecurityException: denied", "\tat X"});
       },
       "[SilentLogin] ContentResolver.query() call failed. java.lang.SecurityException: denied",
       LogLevel::Warning},
      {"exception left pending after the query",
       [](fakes::FakeJavaBridge& b) {
         b.AddProvider(kCompanionUri, {.columns = {"t"}, .rows = {{kRefreshToken}}});
         // Here the query returns and the exception is left waiting in the bridge. The road has to
         // look for it and clear it, which the check on HasPendingException confirms.
         b.LeavePendingAfter(fakes::JavaCall::Query, "java.lang.IllegalStateException: late");
       },
       "Checking for Java Exception", LogLevel::Info},
      {"empty cursor",
       [](fakes::FakeJavaBridge& b) { b.AddProvider(kCompanionUri, {.columns = {"t"}}); },
       "[SilentLogin] cursor.moveToFirst returned false", LogLevel::Error},
      {"empty text in column 0",
       [](fakes::FakeJavaBridge& b) {
         // A row does exist; its empty text counts as no token, not as a token to send.
         b.AddProvider(kCompanionUri, {.columns = {"t"}, .rows = {{""}}});
       },
       "No refresh token received from ZEZOD", LogLevel::Info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one iteration while services keeps a plain pointer to it, so that pointer must be
    // set back before the loop body ends.
    fakes::FakeJavaBridge fresh;
    services.javaBridge = &fresh;
    c.script(fresh);
    Start();
    RunSplash();
    Frame();
    // Logged in all five cases, whatever the cause, in addition to the line that is particular to
    // the case.
    EXPECT_TRUE(log.Contains("No refresh token received from ZEZOD"));
    EXPECT_TRUE(LoggedStartingWith(c.level, c.line));
    EXPECT_EQ(http.Count(), 0u);
    EXPECT_FALSE(Busy());
    EXPECT_EQ(Screen(), "Login");
    // The failing roads have to release their Java references as well, not just the road that
    // reads a token.
    EXPECT_TRUE(fresh.LiveRefs().empty());
    EXPECT_FALSE(fresh.HasPendingException());
    // Leaves the login scene while the case's bridge still exists, so that no routine of that
    // scene is left to use it later.
    engine->LoadScene(kGameScene);  // the next case starts afresh
    engine->RunFrame();
    services.javaBridge = &bridge;
    ClearLog();
  }
}

TEST_F(LoginSceneTest, AnErrorBeforeTheQueryEndsTheRoutineAndTheFrameLoopLogsIt) {
  fakes::FakeJavaBridge noActivity;
  // With no activity to start from, the routine fails before it reaches the provider, so none of
  // the query scripts above covers this road.
  noActivity.SetNoActivity();
  services.javaBridge = &noActivity;
  Start();
  RunSplash();
  Frame();
  EXPECT_FALSE(log.Messages(LogLevel::Error).empty());
  EXPECT_EQ(http.Count(), 0u);
  EXPECT_TRUE(noActivity.LiveRefs().empty());
  // The failed routine takes nothing else down: the login screen is shown all the same.
  EXPECT_EQ(Screen(), "Login");
}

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
  // Logged once the answer has been parsed, so its presence tells how far a case got.
  const std::string received = "info [SilentLogin] Silent Login received. Account Id = 'acct-x'";
  // The cases fail later and later. Text that is no JSON stops before the "received" line; a token
  // that is missing, undecodable or without claims stops after the bearer line. Claims without an
  // account id get as far as the caching line, which then ends in an empty id. Of the failed
  // requests only the lost connection shows its text; the 401 keeps its message hidden.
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
    // Makes sure that the signal is up, so that finding it lowered afterwards means something.
    ASSERT_TRUE(Busy());
    ASSERT_EQ(Screen(), "Login");
    const std::size_t before = Events().size();
    const std::size_t lines = log.Lines().size();
    http.Finish(http.Count() - 1, c.result, c.code, c.body, c.error);
    Frame();
    EXPECT_EQ(LogSince(lines), c.lines);
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(Interactable("Login"));
    // An answer that arrived with 200 but cannot be used is reported as an error as well, and its
    // errorId is then 200.
    EXPECT_EQ(EventsSince(before),
              (std::vector<std::string>{"Screen Error", "Track Application Errored"}));
    const JsonObject& errored = LastEvent("Application Errored").properties;
    EXPECT_EQ(errored.Get("errorId"), JsonValue(c.code));  // a number here
    EXPECT_EQ(errored.Get("userName"), JsonValue("NA"));
    EXPECT_EQ(LeadingMembers("Application Errored", 3),
              (std::vector<std::string>{"userName", "gameName", "errorId"}));
    EXPECT_EQ(ErrorLine("Login"), c.errorLine);
    // AppVersion comes from the version check. Nothing of a session may be here, not even from the
    // case that reached the caching step.
    EXPECT_EQ(preferences.Keys(), std::vector<std::string>{"AppVersion"});
    EXPECT_EQ(engine->activeSceneName(), kLoginSceneName);
    EXPECT_EQ(Screen(), "Login");
    ClearLog();
  }
}

TEST_F(LoginSceneTest, ACompletionAfterTheSceneWasReplacedReachesNothing) {
  CompanionHasToken();
  Start();
  RunSplash();
  Frame();
  ASSERT_EQ(http.Count(), 1u);  // the grant is in flight on the surviving request client
  // A sign-in flow started beside it, as one begun before the grant would be.
  StartSignInFlow();
  // The flow finishes first, so its account is stored and the game loads while the grant is still
  // open.
  webViews.FinishFlow(0, Signed(kOAuthToken));
  Frame();
  ASSERT_EQ(engine->activeSceneName(), kGameScene);
  const std::size_t events = Events().size();
  const std::size_t lines = log.Lines().size();
  http.Finish(0, HttpResult::Success, 200, GrantBody(kSilentToken, "acct-silent-1"));
  // Two frames, because some reports of the login scene go out one frame after their cause.
  Frame();
  Frame();
  EXPECT_EQ(Events().size(), events);
  EXPECT_EQ(LogSince(lines), std::vector<std::string>{});
  // The late grant carries a different account, so an overwritten session would show here.
  EXPECT_EQ(StoredAccount(), "acct-oauth-2/kav-oauth-2");
  // The game was loaded once, by the sign-in flow; the late grant must not load it again.
  EXPECT_EQ(gameLoads, 1);
  // The request is given back even though no controller was left to handle its answer.
  EXPECT_TRUE(http.IsReleased(0));
}

TEST_F(LoginSceneTest, ASignInFlowStillOpenWhenTheSceneIsReplacedEndsWithIt) {
  CompanionHasToken();
  Start();
  RunSplash();
  Frame();
  StartSignInFlow();
  ASSERT_TRUE(DimmerShown());
  // Checked before the switch, so that the cancellation found below can only come from replacing
  // the scene.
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

}  // namespace
}  // namespace quillfen::testing_login
