/*
 * Exercises the silent sign-in at two levels: GetRefreshToken called directly on a scripted Java
 * bridge, then the MistlarkAPI routine that turns its token into a refresh request, stepped frame
 * by frame on an engine. A test scripts the bridge first, runs the code, then compares the result,
 * the log and the recorded calls. The fake numbers references in the order they are taken, from
 * playerClass as #1 to the cursor as #6, so expected texts depend on the order of calls in
 * GetRefreshToken. Both fixtures set the static credentialsContentUri and clear it afterwards, as
 * it outlives a single test.
 */
#include "account/android_silent_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/mistlark_api.h"
#include "config/configuration.h"
#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "fakes/fake_http.h"
#include "fakes/fake_java_bridge.h"
#include "fakes/memory_preferences.h"

namespace quillfen {
namespace {

using fakes::FakeJavaBridge;
using fakes::JavaCall;
using fakes::LogLine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kUri = "content://com.ostravel.companion.credentials/refresh_token";
// A distinctive text, so a search of the log for it shows whether the token leaked into a line.
constexpr const char* kToken = "rt-7f3a9c-secret";
constexpr const char* kStackTrace = "\tat android.os.Parcel.readException(Parcel.java:2013)";

LogLine Info(std::string text) { return {LogLevel::Info, std::move(text)}; }

// The lines of the calls up to and including the Uri, with the fake's handle numbers.
std::vector<LogLine> LinesUpToUri() {
  return {Info("[SilentLogin] playerClass = 1"), Info("[SilentLogin] activity = 2"),
          Info("[SilentLogin] contentResolver = 3"), Info("[SilentLogin] uriClass = 4"),
          Info("[SilentLogin] uri = 5")};
}
// The full log of a read that reaches a row. GetRefreshToken logs nothing about the column's
// value, so a token, empty text and null share these lines.
std::vector<LogLine> LinesUpToFirstRow() {
  std::vector<LogLine> lines = LinesUpToUri();
  lines.push_back(Info("[SilentLogin] cursor = 6"));
  lines.push_back(Info("Checking for Java Exception"));
  lines.push_back(Info("[SilentLogin] cursor.moveToFirst"));
  return lines;
}
std::vector<LogLine> With(std::vector<LogLine> lines, std::vector<LogLine> more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// The bridge calls end with one Release per reference taken, newest first (#n down to #1).
void ExpectReleasedNewestFirst(const FakeJavaBridge& bridge, int references) {
  const auto& calls = bridge.Calls();
  // Guards the iterator arithmetic below, which would step before the first call if fewer were
  // recorded. The assertion leaves only this helper, and the calling test goes on.
  ASSERT_GE(calls.size(), static_cast<std::size_t>(references));
  std::vector<std::string> tail(calls.end() - references, calls.end());
  std::vector<std::string> expected;
  for (int raw = references; raw >= 1; --raw)
    expected.push_back("Release(#" + std::to_string(raw) + ")");
  EXPECT_EQ(tail, expected);
  // The tail alone would miss a reference numbered above the expected count: with 5 expected and
  // #6 never released, the last five calls could still match.
  EXPECT_THAT(bridge.LiveRefs(), IsEmpty());
}

// Matches a whole recorded line, arguments and outcome included, so a close of another handle does
// not count as CursorClose(#6).
bool Called(const FakeJavaBridge& bridge, const std::string& line) {
  return std::find(bridge.Calls().begin(), bridge.Calls().end(), line) != bridge.Calls().end();
}

class AndroidSilentLoginTest : public ::testing::Test {
 protected:
  void SetUp() override { AndroidSilentLogin::credentialsContentUri = kUri; }
  void TearDown() override { AndroidSilentLogin::credentialsContentUri.clear(); }
};

TEST_F(AndroidSilentLoginTest, EachAnswerOfTheCompanionAppIsLoggedClosedAndReleased) {
  struct Case {
    const char* name;
    std::function<void(FakeJavaBridge&)> script;
    // None and empty text are separate results: a null column gives none, a column holding ""
    // gives an engaged optional with empty text.
    std::optional<std::string> token;
    std::vector<LogLine> lines;
    int references;  // taken, so released at the end
    bool cursorClosed;
    std::vector<std::string> described;  // printed by ExceptionDescribe
  };
  const Case kCases[] = {
      {"a token in the first row",
       [](FakeJavaBridge& b) {
         // The second column holds a different value, so a read of that column instead of the
         // first would show.
         b.AddProvider(kUri, {.columns = {"refresh_token", "expires"}, .rows = {{kToken, "9"}}});
       },
       kToken,
       LinesUpToFirstRow(),
       6,
       true,
       {}},
      {"companion app not installed",
       [](FakeJavaBridge&) {},
       std::nullopt,
       With(LinesUpToUri(), {{LogLevel::Warning,
                              "[SilentLogin] ContentResolver.query() call failed. no cursor: no "
                              "provider answers at this content URI"}}),
       5,
       false,
       {}},
      {"the provider refuses with a Java exception",
       [](FakeJavaBridge& b) {
         b.AddProvider(kUri, {.columns = {"t"}, .rows = {{kToken}}});
         // The exception stays pending after it is thrown, so the later HasPendingException check
         // passes only if the catch block calls ExceptionClear. Query gives no cursor, which
         // leaves 5 references to release.
         b.ThrowOn(
             JavaCall::Query,
             {"java.lang.SecurityException: Permission Denial: opening provider", kStackTrace}, 1,
             fakes::ShouldStayPending::Yes);
       },
       std::nullopt,
       With(LinesUpToUri(),
            {{LogLevel::Warning,
              std::string("[SilentLogin] ContentResolver.query() call failed. "
                          "java.lang.SecurityException: Permission Denial: opening provider\n") +
                  kStackTrace}}),
       5,
       false,
       {}},
      {"a Java exception left pending after the query",
       [](FakeJavaBridge& b) {
         b.AddProvider(kUri, {.columns = {"t"}, .rows = {{kToken}}});
         // Here Query still returns cursor #6. CheckForJavaException prints and clears the
         // exception and deletes its reference at once, so the closing run of releases still
         // covers 6, and CursorCloser's destructor closes the cursor.
         b.LeavePendingAfter(JavaCall::Query, "java.lang.IllegalStateException: binder died");
       },
       std::nullopt,
       With(LinesUpToUri(),
            {Info("[SilentLogin] cursor = 6"), Info("Checking for Java Exception")}),
       6,
       true,
       {"java.lang.IllegalStateException: binder died"}},
      {"an empty cursor",
       [](FakeJavaBridge& b) { b.AddProvider(kUri, {.columns = {"t"}, .rows = {}}); },
       std::nullopt,
       With(LinesUpToFirstRow(),
            {{LogLevel::Error, "[SilentLogin] cursor.moveToFirst returned false"}}),
       6,
       true,
       {}},
      {"empty text in column 0",
       [](FakeJavaBridge& b) { b.AddProvider(kUri, {.columns = {"t"}, .rows = {{""}}}); },
       "",
       LinesUpToFirstRow(),
       6,
       true,
       {}},
      {"null in column 0",
       [](FakeJavaBridge& b) { b.AddProvider(kUri, {.columns = {"t"}, .rows = {{std::nullopt}}}); },
       std::nullopt,
       LinesUpToFirstRow(),
       6,
       true,
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new bridge for each case starts the numbering again at 1, which the fixed handle numbers
    // above rely on.
    FakeJavaBridge bridge;
    fakes::CapturingLog log;
    c.script(bridge);

    EXPECT_EQ(AndroidSilentLogin::GetRefreshToken(bridge, log), c.token);
    EXPECT_EQ(log.Lines(), c.lines);
    // An exception left pending would hit the next Java call made on the thread, so a handled
    // failure has to clear it.
    EXPECT_FALSE(bridge.HasPendingException());
    EXPECT_EQ(bridge.DescribedExceptions(), c.described);
    EXPECT_EQ(Called(bridge, "CursorClose(#6)"), c.cursorClosed);
    // The query is the five-argument form with four nulls.
    EXPECT_TRUE(Called(bridge, "Query(#3, #5, null, null, null, null) -> #6") ||
                Called(bridge, "Query(#3, #5, null, null, null, null) -> null") ||
                Called(bridge, std::string("Query(#3, #5, null, null, null, null) throws "
                                           "java.lang.SecurityException: Permission Denial: "
                                           "opening provider")));
    ExpectReleasedNewestFirst(bridge, c.references);
    EXPECT_FALSE(log.Contains(kToken));
  }
}

TEST_F(AndroidSilentLoginTest, AFailureBeforeTheQueryIsRaisedAfterEveryReferenceIsReleased) {
  struct Case {
    const char* name;
    std::function<void(FakeJavaBridge&)> script;
    const char* error;
    // This can exceed the number of references, since a null handle is logged too: with no
    // activity, playerClass = 1 and activity = 0 make 2 lines, while only playerClass is a
    // reference to release.
    std::size_t linesBefore;  // lines logged before the failing call
    int references;
  };
  const Case kCases[] = {
      {"no player class", [](FakeJavaBridge& b) { b.RemoveClass(kJavaPlayerClass); },
       "java.lang.ClassNotFoundException: org.quillfen.player.PlayerActivity", 0, 0},
      // A null activity is logged as 0; asking it for its resolver fails.
      {"no running activity", [](FakeJavaBridge& b) { b.SetNoActivity(); },
       "java.lang.NullPointerException: an activity is null", 2, 1},
      {"no Uri class", [](FakeJavaBridge& b) { b.RemoveClass(kJavaUriClass); },
       "java.lang.ClassNotFoundException: android.net.Uri", 3, 3},
      {"Uri.parse raises",
       [](FakeJavaBridge& b) {
         b.ThrowOn(JavaCall::ParseUri, {"java.lang.NullPointerException: uriString", kStackTrace});
       },
       "java.lang.NullPointerException: uriString", 4, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeJavaBridge bridge;
    // The provider would answer, so an error in these cases comes from the steps before the query.
    bridge.AddProvider(kUri, {.columns = {"t"}, .rows = {{kToken}}});
    fakes::CapturingLog log;
    c.script(bridge);

    try {
      AndroidSilentLogin::GetRefreshToken(bridge, log);
      ADD_FAILURE() << "no error raised";
    } catch (const JavaException& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(log.Lines().size(), c.linesBefore);
    EXPECT_FALSE(Called(bridge, "Query(#3, #5, null, null, null, null) -> #6"));
    if (c.references > 0) ExpectReleasedNewestFirst(bridge, c.references);
    EXPECT_THAT(bridge.LiveRefs(), IsEmpty());
  }
}

TEST_F(AndroidSilentLoginTest, AnErrorWhileReadingTheCursorClosesItAndReleasesEverything) {
  // Both calls run while the cursor is open and before CloseOrRaise, so the close has to come from
  // CursorCloser's destructor as the error unwinds. The closer is declared after the cursor's
  // reference, so it closes before that reference is released.
  for (const JavaCall call : {JavaCall::CursorMoveToFirst, JavaCall::CursorGetString}) {
    SCOPED_TRACE(static_cast<int>(call));
    FakeJavaBridge bridge;
    bridge.AddProvider(kUri, {.columns = {"t"}, .rows = {{kToken}}});
    bridge.ThrowOn(call, {"android.database.StaleDataException: gone", kStackTrace});
    fakes::CapturingLog log;

    EXPECT_THROW(AndroidSilentLogin::GetRefreshToken(bridge, log), JavaException);
    EXPECT_TRUE(Called(bridge, "CursorClose(#6)"));
    ExpectReleasedNewestFirst(bridge, 6);
  }
}

TEST_F(AndroidSilentLoginTest, AFailingCloseOnTheWayOutIsLoggedAndTheFirstErrorWins) {
  FakeJavaBridge bridge;
  bridge.AddProvider(kUri, {.columns = {"t"}, .rows = {{kToken}}});
  bridge.ThrowOn(JavaCall::CursorGetString, {"android.database.StaleDataException: gone", ""});
  // This one is thrown inside a destructor during unwinding, where an escaping exception would
  // terminate the program. Close catches it and logs it, so the caller sees the read's error.
  bridge.ThrowOn(JavaCall::CursorClose, {"java.lang.IllegalStateException: closing", ""});
  fakes::CapturingLog log;

  try {
    AndroidSilentLogin::GetRefreshToken(bridge, log);
    ADD_FAILURE() << "no error raised";
  } catch (const JavaException& e) {
    EXPECT_EQ(std::string(e.what()), "android.database.StaleDataException: gone");
  }
  EXPECT_THAT(log.Messages(LogLevel::Warning),
              ElementsAre("[SilentLogin] cursor.close failed. java.lang.IllegalStateException: "
                          "closing"));
  ExpectReleasedNewestFirst(bridge, 6);
}

TEST_F(AndroidSilentLoginTest, AnOverlongJavaExceptionTextIsCutInTheLog) {
  FakeJavaBridge bridge;
  bridge.AddProvider(kUri, {.columns = {"t"}, .rows = {{kToken}}});
  bridge.ThrowOn(JavaCall::Query, {"java.lang.SecurityException: " + std::string(100000, 'x'),
                                   std::string(100000, 't')});
  fakes::CapturingLog log;

  EXPECT_EQ(AndroidSilentLogin::GetRefreshToken(bridge, log), std::nullopt);
  const auto warnings = log.Messages(LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  // Text and trace are each cut to 2000 bytes, about 4000 together; the fixed prefix and the line
  // break fit in the rest. Uncut, the line would pass 200000.
  EXPECT_LT(warnings[0].size(), 5000u);
  EXPECT_TRUE(warnings[0].starts_with(
      "[SilentLogin] ContentResolver.query() call failed. java.lang.SecurityException: xxx"));
}

// The routine on a login scene: a client, and an owner that starts it as the controller does.
class Owner : public Component {
 public:
  // Copies of what the request said during the callback, so a test can read them later without
  // holding on to the request.
  struct Delivery {
    EventIds eventId;
    HttpResult result;
    std::int64_t code;
  };
  std::vector<Delivery> deliveries;
  int started = 0;
  void OnComplete(EventIds id, const HttpRequest& request) {
    deliveries.push_back({id, request.result(), request.responseCode()});
  }
  void OnRequestStarted() { ++started; }
};

class SilentSignInTest : public ::testing::Test {
 protected:
  fakes::CapturingLog log;
  ManualClock clock;
  fakes::FakeHttp http;
  fakes::MemoryPreferences prefs;
  FakeJavaBridge bridge;
  DemoAppConfig asset;
  // Declared after the clock, log, http and preferences that it or its components are given, so it
  // is destroyed before them even without the reset in TearDown.
  std::unique_ptr<Engine> engine;
  // Set while the Login scene is built, and not read by the tests once another scene replaces it.
  Owner* owner = nullptr;
  Handler<> startedHandler;

  void SetUp() override {
    AndroidSilentLogin::credentialsContentUri = kUri;
    asset.mistlarkApiConfig.apiUri = "https://api.example.test/";
    asset.mistlarkApiConfig.androidClientId = "quillfen-android";
    engine = std::make_unique<Engine>(clock, log);
    engine->RegisterScene("Login", [this](Engine& e) {
      auto& configuration = e.CreateObject("Configuration").AddComponent<Configuration>();
      // A pointer, not a copy: a client id cleared in asset after SetUp is still seen when the
      // request is made.
      configuration.appConfig = &asset;
      e.CreateObject("MistlarkAPI").AddComponent<MistlarkAPI>(http, prefs, log).config =
          &configuration;
      owner = &e.CreateObject("Controller").AddComponent<Owner>();
    });
    engine->RegisterScene("Game", [](Engine& e) { e.CreateObject("Quillfen"); });
    // Builds the scene and thereby sets owner, so it has to come before the handler is bound to
    // it.
    engine->LoadScene("Login");
    startedHandler = Handler<>::Bind(owner, &Owner::OnRequestStarted);
    MistlarkAPI::OnRequestStarted.Subscribe(startedHandler);
  }

  void TearDown() override {
    // OnRequestStarted is static and outlives the test, so a handler left on it could be called by
    // later tests with an owner that is gone.
    MistlarkAPI::OnRequestStarted.Unsubscribe(startedHandler);
    engine.reset();
    AndroidSilentLogin::credentialsContentUri.clear();
    EXPECT_FALSE(log.Contains(kToken));
  }

  void Start() {
    owner->StartRoutine(
        MistlarkAPI::GetZEZODRefreshToken(bridge, RequestHandler::Bind(owner, &Owner::OnComplete)));
  }

  void Frame() {
    clock.Advance(1.0 / 60);
    engine->RunFrame();
  }
};

TEST_F(SilentSignInTest, ATokenBecomesOneRefreshGrantWhoseOutcomeReachesTheCallback) {
  bridge.AddProvider(kUri, {.columns = {"t"}, .rows = {{kToken}}});
  Start();
  EXPECT_THAT(bridge.Calls(), IsEmpty());  // not in the frame that starts it
  Frame();

  ASSERT_EQ(http.Count(), 1u);
  const HttpRequestSpec& spec = http.Spec(0);
  EXPECT_EQ(spec.method, "POST");
  EXPECT_EQ(spec.url, "https://api.example.test/auth/v1/token");
  // The token has only letters, digits and hyphens, which form encoding leaves alone, so it
  // appears here as it is.
  EXPECT_EQ(spec.body, std::string("client_id=quillfen-android&grant_type=refresh_token&"
                                   "refresh_token=") +
                           kToken);
  EXPECT_THAT(spec.headers, IsEmpty());
  EXPECT_EQ(spec.timeoutSeconds, 12);
  EXPECT_EQ(owner->started, 1);
  EXPECT_THAT(log.Messages(LogLevel::Info),
              ::testing::Contains(::testing::StartsWith("[SilentLogin] refresh token")));

  // A refused grant must reach the callback as well: the fake finishes the request, and after the
  // next frame the result and code have been delivered unchanged.
  http.Finish(0, HttpResult::ProtocolError, 401, R"({"code":"invalid_grant"})");
  Frame();
  ASSERT_EQ(owner->deliveries.size(), 1u);
  EXPECT_EQ(owner->deliveries[0].eventId, EventIds::GetRefreshBenefits);
  EXPECT_EQ(owner->deliveries[0].result, HttpResult::ProtocolError);
  EXPECT_EQ(owner->deliveries[0].code, 401);
}

TEST_F(SilentSignInTest, AnEmptyClientIdIsStillSentAsAnEmptyField) {
  asset.mistlarkApiConfig.androidClientId.clear();
  bridge.AddProvider(kUri, {.columns = {"t"}, .rows = {{"rt"}}});
  Start();
  Frame();
  ASSERT_EQ(http.Count(), 1u);
  EXPECT_EQ(http.Spec(0).body, "client_id=&grant_type=refresh_token&refresh_token=rt");
}

TEST_F(SilentSignInTest, WithoutATokenNothingIsSentAndTheCallbackNeverRuns) {
  struct Case {
    const char* name;
    std::function<void(FakeJavaBridge&)> script;
  };
  // Empty text counts as no token here, although GetRefreshToken returns it as a value, so the
  // routine has to rule out both.
  const Case kCases[] = {
      {"companion app not installed", [](FakeJavaBridge&) {}},
      {"the provider raises",
       [](FakeJavaBridge& b) {
         b.AddProvider(kUri, {.columns = {"t"}, .rows = {{kToken}}});
         b.ThrowOn(JavaCall::Query, {"java.lang.SecurityException: denied", kStackTrace}, 1,
                   fakes::ShouldStayPending::Yes);
       }},
      {"an exception pending after the query",
       [](FakeJavaBridge& b) {
         b.AddProvider(kUri, {.columns = {"t"}, .rows = {{kToken}}});
         b.LeavePendingAfter(JavaCall::Query, "java.lang.IllegalStateException: x");
       }},
      {"an empty cursor",
       [](FakeJavaBridge& b) { b.AddProvider(kUri, {.columns = {"t"}, .rows = {}}); }},
      {"empty text",
       [](FakeJavaBridge& b) { b.AddProvider(kUri, {.columns = {"t"}, .rows = {{""}}}); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Has to live until the frames below have run, as the routine uses it only then.
    FakeJavaBridge fresh;
    c.script(fresh);
    log.Clear();
    owner->StartRoutine(
        MistlarkAPI::GetZEZODRefreshToken(fresh, RequestHandler::Bind(owner, &Owner::OnComplete)));
    Frame();
    Frame();
    EXPECT_EQ(http.Count(), 0u);
    EXPECT_EQ(owner->started, 0);
    EXPECT_THAT(owner->deliveries, IsEmpty());
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines().back(), Info("No refresh token received from ZEZOD"));
    EXPECT_THAT(fresh.LiveRefs(), IsEmpty());
  }
}

TEST_F(SilentSignInTest, AnErrorBeforeTheQueryEndsTheRoutineThroughTheFrameLoop) {
  bridge.AddProvider(kUri, {.columns = {"t"}, .rows = {{kToken}}});
  bridge.SetNoActivity();
  Start();
  Frame();
  // If the routine went on after its error, this frame would have the chance to add to the one
  // logged message.
  Frame();
  EXPECT_EQ(http.Count(), 0u);
  EXPECT_THAT(owner->deliveries, IsEmpty());
  EXPECT_THAT(log.Messages(LogLevel::Error),
              ElementsAre("java.lang.NullPointerException: an activity is null"));
  // An error and an absent token end differently: the raised error skips the routine's own
  // message.
  EXPECT_FALSE(log.Contains("No refresh token received from ZEZOD"));
  EXPECT_THAT(bridge.LiveRefs(), IsEmpty());
}

TEST_F(SilentSignInTest, ARoutineWhoseSceneIsReplacedBeforeItsSecondStepNeverReadsTheBridge) {
  bridge.AddProvider(kUri, {.columns = {"t"}, .rows = {{kToken}}});
  Start();
  // Loaded before any frame has run, so the routine is dropped before it first touches the bridge.
  // The provider does hold a token, so a routine that survived would send a request.
  engine->LoadScene("Game");
  Frame();
  Frame();
  EXPECT_THAT(bridge.Calls(), IsEmpty());
  EXPECT_EQ(http.Count(), 0u);
}

}  // namespace
}  // namespace quillfen
