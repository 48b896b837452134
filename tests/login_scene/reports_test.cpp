// What every road reports and logs: focus and quit with the known account, the outcomes of
// the other requests by their result kind, and long outside texts cut in the log only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "login_scene/login_scene_fixture.h"

namespace quillfen::testing_login {
namespace {

// Plays the login scene against fakes for the web views, the requests and the preferences, then
// compares the events sent, the lines logged and the state of the screen. The login screen takes
// input only once the splash has run and one more frame has passed, so tests go through Start,
// RunSplash and Frame before acting on it. They note the lengths of the event list and the log
// first and compare what was added after that. The table tests reuse one fixture for all their
// cases, so whatever a case leaves in the preferences is still there for the next launch.
TEST_F(LoginSceneTest, FocusAndQuitAreReportedWithTheKnownAccount) {
  Start();
  engine->NotifyFocusChanged(false);
  EXPECT_EQ(Events().back(), "Track Application Backgrounded");
  // With no account known, the focus and quit events carry an empty userName. The error event
  // differs: the outcomes test below expects "NA" there.
  EXPECT_EQ(LastEvent("Application Backgrounded").properties.Get("userName"), JsonValue(""));
  // LeadingMembers is compared as a list, so the order of the first members is pinned as well as
  // their presence.
  EXPECT_EQ(LeadingMembers("Application Backgrounded", 2),
            (std::vector<std::string>{"userName", "gameName"}));
  engine->NotifyFocusChanged(true);
  const JsonObject& opened = LastEvent("Application Opened").properties;
  EXPECT_EQ(opened.Get("fromBackground"), JsonValue(true));
  EXPECT_EQ(opened.Get("version"), JsonValue("1.0.0"));
  EXPECT_EQ(LeadingMembers("Application Opened", 4),
            (std::vector<std::string>{"fromBackground", "version", "userName", "gameName"}));

  RunSplash();
  Frame();
  Press("Canvas/Controller/Login/SignIn");
  // Flow 0 is the one that the press above started; it has to exist before it can be finished.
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
  // Destroying the object also clears SegmentAPI::Instance(), which the next line confirms.
  // Without that the quit would be reported as usual and the test would prove nothing.
  engine->Destroy(*engine->Find("SegmentAPI"));
  ASSERT_EQ(SegmentAPI::Instance(), nullptr);
  engine->NotifyAppQuit();
  EXPECT_EQ(Events().size(), events);
  EXPECT_TRUE(log.Messages(LogLevel::Error).empty());
}

// Requests that the flow sends on the request layer (a GET, delivered through its event), and
// one that a facility reports while still in progress.
TEST_F(LoginSceneTest, OutcomesOfOtherRequestsFollowTheirResultKind) {
  struct Case {
    const char* name;
    HttpResult result;
    // Also expected back as the errorId of the error event, as a number.
    std::int64_t code;
    std::string body;
    std::string error;
    const char* knownAccount;  // nullptr when the cache holds none
    std::vector<std::string> events;
    // "(hidden)" stands for an error line that is not shown.
    std::string errorLine;
    std::vector<std::string> lines;
    // True for the success case alone: a good answer to this request leaves the busy signal up,
    // while the failures lower it.
    bool busyAfter;
  };
  // A protocol error takes its text from the body: the message member of a JSON document ("403:
  // Not allowed here"), or the body as it stands ("502: Bad gateway"). A connection error shows
  // the request's own error text and also logs it. The last two kinds report the same two events
  // but keep the error line hidden.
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
    // Just the 403 case knows an account, so its event must name acct-known-9 while the other
    // failures fall back to "NA".
    if (c.knownAccount) {
      engine->RunHandler([&] { (*controller.userData)[DataKeys::AccountId] = c.knownAccount; });
    }
    const std::size_t before = Events().size();
    const std::size_t lines = log.Lines().size();
    if (c.result == HttpResult::InProgress) {
      // No facility delivers an unfinished request; the controller still handles one.
      fakes::FakeHttp stuck;
      const std::unique_ptr<HttpRequest> request = stuck.Send({.method = "GET", .url = "u"});
      engine->RunHandler([&] {
        // The request layer takes no part in this branch, so the busy signal is raised by hand;
        // otherwise finding it lowered afterwards would show nothing.
        controller.DisplayBusySignal();
        controller.OnServiceCallComplete(EventIds::GetAccountInfo, *request);
      });
    } else {
      engine->RunHandler([&] {
        MistlarkAPI::Instance->StartRoutine(
            MistlarkAPI::Instance->MakeGetRequest(EventIds::GetAccountInfo, "account/v1/me", ""));
      });
      ASSERT_TRUE(Busy());
      // The request just sent is the newest one; the same fake also served the cases before.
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

TEST_F(LoginSceneTest, LongOutsideTextsAreCutInTheLogButShownAndReportedWhole) {
  // Far longer than the 400 characters allowed for a log line below, so a text that is not cut
  // cannot slip through.
  const std::string longText(5000, 'w');
  struct Case {
    const char* name;
    std::function<void(LoginSceneTest&)> cause;
    std::string errorLine;  // "" when the case shows nothing
    // The name of the property of "Login Failed" that must hold the whole text, not the text
    // itself; nullptr skips that check.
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
         // The refresh error is raised straight on the flow component, with no request behind it.
         auto& flow = *t.At("Canvas/Controller/Login")->GetComponent<OAuthFlowComponent>();
         t.engine->RunHandler([&] { flow.onRefreshError.Raise(8, longText); });
       },
       "", nullptr},
      {"connection error",
       [&](LoginSceneTest& t) {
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
         // A second launch is needed because the loop started the scene before the companion had a
         // token. The grant's access token has no account claims, so the long id comes from the
         // grant body alone.
         t.Start();
         t.RunSplash();
         t.Frame();
         t.http.Finish(t.http.Count() - 1, HttpResult::Success, 200,
                       GrantBody(kTokenWithoutClaims, longText));
       },
       "", nullptr},
      {"account ids of a restored session",
       [&](LoginSceneTest& t) {
         // The session must be stored before Start, since the cache check at the end of the splash
         // reads it. Both ids are long because they are logged together in one line.
         t.StoreSession(kCacheKey, kOAuthToken, longText, longText);
         t.Start();
         t.RunSplash();
       },
       "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The OAuth case can leave a session behind, and the next launch would restore it and go to
    // the game instead of the login screen.
    for (const auto& key : preferences.Keys()) preferences.DeleteKey(key);
    Start();
    RunSplash();
    Frame();
    // Drops the lines of the launch, so that the check below sees what the cause itself logs.
    ClearLog();
    c.cause(*this);
    Frame();
    // With an empty log the loop below would pass without checking a single line.
    ASSERT_FALSE(log.Lines().empty());
    for (const auto& line : log.Lines()) {
      // rfind with position 0 is a starts-with test.
      if (line.message.rfind("Fired SegmentAPI", 0) == 0) continue;  // the facade's own
      // The bound covers the whole line, prefix included. The substr keeps a failure message from
      // printing 5000 characters.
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

}  // namespace
}  // namespace quillfen::testing_login
