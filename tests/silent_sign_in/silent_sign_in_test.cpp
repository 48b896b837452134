// The silent sign-in over the JNI bridge on a real Java VM run with CheckJNI, against the Java
// stand-ins of the Android classes and the companion's provider: each answer the host can choose
// takes its road of the failure table, with its log lines in order, no request where none is
// due, no exception left pending, no warning from CheckJNI, and no reference still held.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "account/android_silent_login.h"
#include "account/mistlark_api.h"
#include "backends/jni/test_jvm.h"
#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "fakes/fake_http.h"
#include "fakes/memory_preferences.h"

namespace quillfen {
namespace {

using backends::testing::CountJniRoots;
using backends::testing::TestDevice;
using backends::testing::TestJvm;

constexpr const char* kUri = "content://com.ostravel.companion.credentials/refresh_token";
constexpr const char* kToken = "rt-from-the-companion-4417";

// Plays both parts of a caller: the sign-in routine runs on this component, and the request's
// completion is counted here.
class Owner : public Component {
 public:
  int deliveries = 0;
  void OnComplete(EventIds, const HttpRequest&) { ++deliveries; }
};

// Outlives the engine and the bridge that write to its log. SignInSilently keeps it on the heap,
// so the log's address stays the same when the result is returned.
struct Run {
  fakes::CapturingLog log;
  std::size_t requests = 0;
  std::string body;
  int deliveries = 0;
};

// One login scene, one silent sign-in over the JNI bridge, two frames.
std::unique_ptr<Run> SignInSilently() {
  auto run = std::make_unique<Run>();
  fakes::FakeHttp http;
  fakes::MemoryPreferences prefs;
  // Local to this function, so the bridge is gone before the caller counts JNI references.
  backends::StandInJavaBridge bridge(TestJvm().env(), TestDevice(), run->log);
  DemoAppConfig asset;
  asset.mistlarkApiConfig.apiUri = "http://127.0.0.1:9/";
  asset.mistlarkApiConfig.androidClientId = "quillfen-desktop-dev";
  ManualClock clock;
  Owner* owner = nullptr;
  {
    Engine engine(clock, run->log);
    engine.RegisterScene("Login", [&](Engine& e) {
      auto& configuration = e.CreateObject("Configuration").AddComponent<Configuration>();
      configuration.appConfig = &asset;
      e.CreateObject("MistlarkAPI").AddComponent<MistlarkAPI>(http, prefs, run->log).config =
          &configuration;
      // `owner` is set only when LoadScene runs this callback, so the routine can't be started
      // before that.
      owner = &e.CreateObject("Controller").AddComponent<Owner>();
    });
    engine.LoadScene("Login");
    owner->StartRoutine(
        MistlarkAPI::GetZEZODRefreshToken(bridge, RequestHandler::Bind(owner, &Owner::OnComplete)));
    for (int i = 0; i < 2; ++i) {
      clock.Advance(1.0 / 60);
      engine.RunFrame();
    }
    // Only a refresh token leads to a request. It is ended here with a connection error, and one
    // more frame delivers that failure to the owner, so a granted row expects one request and one
    // delivery.
    if (http.Count() > 0) {
      run->body = http.Spec(0).body;
      http.Finish(0, HttpResult::ConnectionError, 0, "", "Cannot connect to destination host");
      clock.Advance(1.0 / 60);
      engine.RunFrame();
    }
    run->requests = http.Count();
    // Read inside the block, because the owner belongs to the engine's scene and goes with it.
    run->deliveries = owner->deliveries;
  }
  return run;
}

// The log as "LEVEL message" lines, each handle number as N.
std::vector<std::string> Shape(const fakes::CapturingLog& log) {
  // The pattern needs a first digit from 1 to 9, so a null handle stays visible: "activity = 7312"
  // becomes "activity = N", while "activity = 0" is kept and can be expected as such.
  static const std::regex handle(" = [1-9][0-9]*$");
  std::vector<std::string> lines;
  for (const auto& line : log.Lines()) {
    const char* level = line.level == LogLevel::Info      ? "I "
                        : line.level == LogLevel::Warning ? "W "
                                                          : "E ";
    lines.push_back(level + std::regex_replace(line.message, handle, " = N"));
  }
  return lines;
}

class SilentSignInOnTheJvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The URI is static state of AndroidSilentLogin, which is why TearDown clears it again.
    AndroidSilentLogin::credentialsContentUri = kUri;
    folder = std::filesystem::path(::testing::TempDir()) /
             ("silent_sign_in_test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    AndroidSilentLogin::credentialsContentUri.clear();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
};

TEST_F(SilentSignInOnTheJvmTest, EveryAnswerOfTheCompanionTakesItsRoad) {
  // The lines shared by each road that gets as far as the content URI. The NoActivity row stops
  // earlier and spells out its whole log instead.
  const std::vector<std::string> kReached = {
      "I [SilentLogin] playerClass = N", "I [SilentLogin] activity = N",
      "I [SilentLogin] contentResolver = N", "I [SilentLogin] uriClass = N",
      "I [SilentLogin] uri = N"};
  const auto reached = [&](std::vector<std::string> then) {
    std::vector<std::string> lines = kReached;
    lines.insert(lines.end(), then.begin(), then.end());
    return lines;
  };
  const std::string kNoToken = "I No refresh token received from ZEZOD";
  const std::string kCursor = "I [SilentLogin] cursor = N";
  const std::string kChecking = "I Checking for Java Exception";
  const std::string kMoveToFirst = "I [SilentLogin] cursor.moveToFirst";
  struct Case {
    CompanionAnswer answer;
    bool tokenFileWritten;
    bool granted;                    // a grant request was sent (and its failure delivered)
    std::vector<std::string> lines;  // the whole log; a line ending in "..." is a prefix
  };
  // Token appears twice: without a token file behind it, the expected log is the same as for
  // NoProvider, and no request is sent.
  const Case kCases[] = {
      {CompanionAnswer::Token, true, true,
       reached({kCursor, kChecking, kMoveToFirst,
                "I [SilentLogin] refresh token received; exchanging it at the token endpoint"})},
      {CompanionAnswer::Token, false, false,
       reached({"W [SilentLogin] ContentResolver.query() call failed. no cursor: no provider "
                "answers at this content URI",
                kNoToken})},
      {CompanionAnswer::EmptyToken, true, false,
       reached({kCursor, kChecking, kMoveToFirst, kNoToken})},
      {CompanionAnswer::EmptyCursor, true, false,
       reached({kCursor, kChecking, kMoveToFirst,
                "E [SilentLogin] cursor.moveToFirst returned false", kNoToken})},
      {CompanionAnswer::NoProvider, true, false,
       reached({"W [SilentLogin] ContentResolver.query() call failed. no cursor: no provider "
                "answers at this content URI",
                kNoToken})},
      {CompanionAnswer::JavaException, true, false,
       reached({"W [SilentLogin] ContentResolver.query() call failed. "
                "java.lang.SecurityException: Permission Denial: opening provider "
                "com.ostravel.companion.CredentialsProvider that is not exported\n"
                "\tat app//org.quillfen.companion.CredentialsProvider.query(...",
                kNoToken})},
      {CompanionAnswer::PendingException, true, false,
       reached({kCursor, kChecking,
                "W java.lang.IllegalStateException: the provider's binder died\n"
                "\tat app//org.quillfen.companion.CredentialsProvider.query(...",
                kNoToken})},
      {CompanionAnswer::NoActivity,
       true,
       false,
       {"I [SilentLogin] playerClass = N", "I [SilentLogin] activity = 0",
        "E ...java.lang.NullPointerException: Attempt to invoke virtual method "
        "'android.content.ContentResolver android.app.Activity.getContentResolver()' on a "
        "null object reference..."}},
  };
  JNIEnv* env = TestJvm().env();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(CompanionAnswerName(c.answer)) +
                 (c.tokenFileWritten ? " with a token file" : " without a token file"));
    const auto tokenFile = folder / "companion" / "refresh-token";
    // Removes the token file of the row before, so that a row without one really starts without
    // it.
    std::filesystem::remove_all(folder / "companion");
    if (c.tokenFileWritten) {
      std::filesystem::create_directories(tokenFile.parent_path());
      // The file ends in a line break but the request body expected below doesn't, so the break
      // must be gone by the time the token is sent.
      std::ofstream(tokenFile) << kToken << "\n";
    }
    TestDevice().Start({.answer = c.answer, .contentUri = kUri, .tokenFile = tokenFile});
    TestDevice().ForgetMadeObjects();
    // Throws away what earlier calls left behind, so the check after the run sees only messages
    // from this row.
    backends::EmbeddedJvm::TakeMessages();
    // Counted after the device has started, so references made by Start belong to the baseline and
    // don't look like leaks.
    const auto roots = CountJniRoots(env);

    const auto run = SignInSilently();
    EXPECT_EQ(run->requests, c.granted ? 1u : 0u);
    EXPECT_EQ(run->deliveries, c.granted ? 1 : 0);
    if (c.granted) {
      // The token consists of letters, digits and hyphens, which form encoding leaves unchanged,
      // so it can be compared as it stands.
      EXPECT_EQ(run->body, std::string("client_id=quillfen-desktop-dev&grant_type=refresh_token&"
                                       "refresh_token=") +
                               kToken);
    }
    const auto shape = Shape(run->log);
    // A log of the wrong length fails the size check but is still compared line by line as far as
    // both lists reach, without indexing past either.
    const std::size_t compared = std::min(shape.size(), c.lines.size());
    EXPECT_EQ(shape.size(), c.lines.size()) << ::testing::PrintToString(shape);
    for (std::size_t i = 0; i < compared; ++i) {
      const std::string& expected = c.lines[i];
      if (expected.ends_with("...")) {
        const std::string prefix = expected.substr(0, expected.size() - 3);
        // An entry that also has "..." right after its level matches anywhere in the line. "E
        // ...java.lang.NullPointerException: ..." first loses its closing dots, then its first
        // five characters, and the rest is sought as a substring; the level is not compared.
        if (prefix.starts_with("E ...")) {
          EXPECT_THAT(shape[i], ::testing::HasSubstr(prefix.substr(5))) << "line " << i;
        } else {
          EXPECT_THAT(shape[i], ::testing::StartsWith(prefix)) << "line " << i;
        }
      } else {
        EXPECT_EQ(shape[i], expected) << "line " << i;
      }
    }
    EXPECT_FALSE(run->log.Contains(kToken));

    // ExceptionCheck is one of the few JNI calls allowed while an exception is pending, so it
    // comes before the checks that may call into the VM.
    EXPECT_FALSE(env->ExceptionCheck()) << "a Java exception was left pending";
    EXPECT_EQ(backends::EmbeddedJvm::TakeMessages(), "") << "CheckJNI warned";
    EXPECT_EQ(TestDevice().MadeObjectsStillHeld(), 0) << "a stand-in object is still held";
    // The bridge and the engine are already destroyed here, so the count has to be back at the
    // baseline exactly.
    EXPECT_EQ(CountJniRoots(env), roots) << "a JNI reference is still held";
  }
}

}  // namespace
}  // namespace quillfen
