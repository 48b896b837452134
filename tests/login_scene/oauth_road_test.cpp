// The OAuth road from the login screen: signing in or creating an account, the flow's errors
// and unusable tokens, the refresh events, and the hand-over to the game.

#include <string>
#include <vector>

#include "login_scene/login_scene_fixture.h"

namespace quillfen::testing_login {
namespace {

// Each case runs the whole road from splash to game in the same fixture. The cases differ only in
// the control pressed, the event and label reported, and the prompt sent: empty for signing in,
// "register" for creating an account.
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
    // The loop body ends with a stored session, so without this the second case would start with
    // the account of the first one still in the preferences.
    for (const auto& key : preferences.Keys()) preferences.DeleteKey(key);
    Start();
    RunSplash();
    Frame();
    ASSERT_EQ(Screen(), "Login");
    EXPECT_FALSE(DimmerShown());  // the screen hides it when created; a flow shows it
    // The count before the press doubles as the index of the flow that the press starts. With one
    // earlier flow in the list, flows is 1, the size becomes 2 and the new flow is element 1,
    // which FinishFlow is given below.
    const std::size_t flows = webViews.startedFlows.size();
    ASSERT_TRUE(Press(std::string("Canvas/Controller/Login/") + c.control));
    const JsonObject& selected = LastEvent(c.event).properties;
    EXPECT_EQ(selected.Get("userName"), JsonValue(""));
    EXPECT_EQ(selected.Get("gameName"), JsonValue(kProduct));
    EXPECT_EQ(selected.Get("textOfButtonOrLink"), JsonValue(c.label));
    EXPECT_EQ(selected.Get("pageOrScreenName"), JsonValue("login"));
    EXPECT_TRUE(DimmerShown());
    // This has to be an ASSERT, because back() on the next line needs the new flow to be there.
    ASSERT_EQ(webViews.startedFlows.size(), flows + 1);
    const OAuthFlowSettings& flow = webViews.startedFlows.back();
    EXPECT_EQ(flow.clientId, "client-7");
    EXPECT_EQ(flow.redirectUri, "qxqxclient-7://auth");
    EXPECT_EQ(flow.authorizationEndpoint, "https://sso.example/authorize");
    EXPECT_EQ(flow.tokenEndpoint, "https://api.example/auth/v1/token");
    EXPECT_EQ(flow.responseType, "code");
    EXPECT_TRUE(flow.useState);
    EXPECT_TRUE(flow.useCodeChallenge);
    EXPECT_EQ(flow.prompt, c.prompt);

    // Taken after the press, so the selection event checked above stays out of the list compared
    // below.
    const std::size_t before = Events().size();
    webViews.FinishFlow(flows, Signed(kOAuthToken));
    Frame();
    // The whole list is compared, so order counts and an extra event fails the test: the member is
    // identified before the login is tracked, and the game start comes last.
    EXPECT_EQ(EventsSince(before),
              (std::vector<std::string>{"Identify kav-oauth-2", "Track Login Succeeded",
                                        "Track Game Started"}));
    EXPECT_EQ(StoredAccount(), "acct-oauth-2/kav-oauth-2");
    EXPECT_TRUE(log.Contains("Token received"));
    EXPECT_EQ(engine->activeSceneName(), kGameScene);
  }
}

TEST_F(LoginSceneTest, CreateAccountThenSignInSendsTheRegisterPromptOnlyFirst) {
  Start();
  RunSplash();
  Frame();
  Press("Canvas/Controller/Login/CreateAccount");
  Press("Canvas/Controller/Login/SignIn");
  // The results of the two presses are not checked on their own; this count stands for both and
  // guards the indexing below.
  ASSERT_EQ(webViews.startedFlows.size(), 2u);
  EXPECT_EQ(webViews.startedFlows[0].prompt, "register");
  // An empty prompt here shows that "register" is set per flow and does not carry over from the
  // first press.
  EXPECT_EQ(webViews.startedFlows[1].prompt, "");
  EXPECT_TRUE(webViews.FlowCancelled(0));  // the second start replaced the first flow
}

// The outcomes fall into three groups. A cancel, code -999, is only logged. Any other error code
// yields both an application error and a failed login. A token that arrives but cannot be used
// yields the application error alone, under the id -1. Every case then signs in again on the same
// screen, to show that the failure left nothing blocking.
TEST_F(LoginSceneTest, OAuthErrorsAndUnusableTokensLeaveTheMemberOnTheLoginScreen) {
  struct Case {
    const char* name;
    OAuthFlowOutcome outcome;
    // The exact events expected between the end of the flow and the check, in order; empty for a
    // cancel.
    std::vector<std::string> events;
    const char* errorId;  // the login screen's own report, as text; nullptr for none
    // Code and message joined, as in "3: server_error", or "(hidden)" where no error may show.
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
    // Each case starts two flows, the failing one and the retry, so the index is counted from the
    // end to reach the one just started.
    webViews.FinishFlow(webViews.startedFlows.size() - 1, c.outcome);
    Frame();
    EXPECT_EQ(EventsSince(before), c.events);
    // The cancelled case has a null errorId and raises no such event, so there is nothing to look
    // up for it.
    if (c.errorId) {
      EXPECT_EQ(LastEvent("Application Errored").properties.Get("errorId"), JsonValue(c.errorId));
      EXPECT_EQ(LeadingMembers("Application Errored", 3),
                (std::vector<std::string>{"userName", "gameName", "errorId"}));
    }
    // True only for the two real flow errors, codes -1 and 3. Unusable tokens are skipped because
    // they carry a token, and the cancel because of its code. The reason is the bare message: for
    // code 3 it is "server_error", while the error line also has the code in front.
    if (!c.outcome.token && c.outcome.errorCode != -999) {
      EXPECT_EQ(LastEvent("Login Failed").properties.Get("failureReason"),
                JsonValue(c.outcome.errorMessage));
    }
    EXPECT_EQ(ErrorLine("Login"), c.errorLine);
    EXPECT_TRUE(log.Contains(c.logLine));
    EXPECT_FALSE(DimmerShown());
    // The preferences were emptied at the top of the loop, so a key found here could only come
    // from this run.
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

// The busy signal is the request's: a sign-in error while the grant is in flight leaves it up,
// and the grant's own failure lowers it without touching the error line.
TEST_F(LoginSceneTest, ASignInErrorLeavesTheBusySignalOfTheGrantInFlight) {
  CompanionHasToken();
  Start();
  RunSplash();
  Frame();
  // Busy must already hold before the sign-in flow starts; otherwise the later checks could not
  // tell the grant's signal from one raised by the flow.
  ASSERT_TRUE(Busy());
  StartSignInFlow();
  webViews.FinishFlow(0, Failed(3, "server_error"));
  Frame();
  EXPECT_EQ(ErrorLine("Login"), "3: server_error");
  EXPECT_EQ(LastEvent("Login Failed").properties.Get("failureReason"), JsonValue("server_error"));
  EXPECT_TRUE(Busy());
  EXPECT_FALSE(Interactable("Login"));

  // Ends the grant request, the first one in the list, with a 401. Only now may the busy signal
  // drop and the screen become interactable.
  http.Finish(0, HttpResult::ProtocolError, 401, R"({"code":"invalid_grant","message":"x"})",
              "HTTP 401");
  Frame();
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(Interactable("Login"));
  // Still the sign-in error from before; neither "invalid_grant" nor its message replaces it.
  EXPECT_EQ(ErrorLine("Login"), "3: server_error");
}

// The configuration check refuses such a name at start; should one slip through, the failed
// hand-over is the frame loop's error and not a sign-in error of the member's token.
TEST_F(LoginSceneTest, AFailedHandOverAfterAStoredOAuthSessionIsNotReportedAsASignInError) {
  appConfig.gameSceneName = "Gaem";
  Start();
  RunSplash();
  Frame();
  Press("Canvas/Controller/Login/SignIn");
  const std::size_t before = Events().size();
  webViews.FinishFlow(webViews.startedFlows.size() - 1, Signed(kOAuthToken));
  Frame();
  // The same three events as on a successful road: the game start is tracked even though the scene
  // it leads to does not exist.
  EXPECT_EQ(EventsSince(before),
            (std::vector<std::string>{"Identify kav-oauth-2", "Track Login Succeeded",
                                      "Track Game Started"}));
  EXPECT_EQ(StoredAccount(), "acct-oauth-2/kav-oauth-2");
  EXPECT_EQ(ErrorLine("Login"), "(hidden)");
  EXPECT_FALSE(log.Contains("The received token could not be used; no session is stored."));
  bool handOverLogged = false;
  // Searches for a part of the text, so anything logged around it does not matter, but only among
  // messages of level Error.
  for (const auto& message : log.Messages(LogLevel::Error)) {
    if (message.find("No scene named \"Gaem\" is registered") != std::string::npos) {
      handOverLogged = true;
    }
  }
  EXPECT_TRUE(handOverLogged);
}

// Raises the two refresh events directly on the flow component, so no flow is started and no token
// is stored beforehand.
TEST_F(LoginSceneTest, RefreshEventsOnlyLogAndReport) {
  Start();
  RunSplash();
  Frame();
  auto& flow = *At("Canvas/Controller/Login")->GetComponent<OAuthFlowComponent>();
  const std::size_t before = Events().size();
  engine->RunHandler([&] { flow.onRefreshError.Raise(-999, "cancelled"); });
  engine->RunHandler([&] { flow.onRefreshTokenReceived.Raise(*Signed(kOAuthToken).token); });
  // Two raises but one event: the error is reported, while the received token only leaves a log
  // line.
  EXPECT_EQ(EventsSince(before), std::vector<std::string>{"Track Application Errored"});
  // Unlike in the sign-in flow, where -999 counts as a cancel and sends nothing, a refresh error
  // with that code is reported.
  EXPECT_EQ(LastEvent("Application Errored").properties.Get("errorId"), JsonValue("-999"));
  EXPECT_TRUE(log.Contains("Error happened in refresh token: -999 cancelled"));
  EXPECT_TRUE(log.Contains("Refresh token received"));
  EXPECT_EQ(ErrorLine("Login"), "(hidden)");
}

TEST_F(LoginSceneTest, ControlsWithoutALabelReportEmptyText) {
  Start();
  RunSplash();
  Frame();
  auto& view = *At("Canvas/Controller/Login")->GetComponent<LoginView>();
  // Both labels are cleared before either press, so each control has to cope with a null text
  // pointer.
  view.loginText = nullptr;
  view.createAccountText = nullptr;
  for (const char* control : {"SignIn", "CreateAccount"}) {
    SCOPED_TRACE(control);
    const std::size_t flows = webViews.startedFlows.size();
    ASSERT_TRUE(Press(std::string("Canvas/Controller/Login/") + control));
    // Takes the newest event whatever its name, since the two controls report different ones.
    const AnalyticsEvent& selected = analytics.Last().events.back();
    EXPECT_EQ(selected.properties.Get("textOfButtonOrLink"), JsonValue(""));
    // The empty label must still be sent as a member in its usual third place, not left out.
    EXPECT_EQ(LeadingMembers(selected.name, 4),
              (std::vector<std::string>{"userName", "gameName", "textOfButtonOrLink",
                                        "pageOrScreenName"}));
    // A missing label must not stop the flow itself from starting.
    EXPECT_EQ(webViews.startedFlows.size(), flows + 1);
  }
}

}  // namespace
}  // namespace quillfen::testing_login
