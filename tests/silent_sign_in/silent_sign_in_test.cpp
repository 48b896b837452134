// The silent sign-in against the desktop stand-in of the companion app: each answer the
// host can choose gives its road of the silent sign-in, read from a real value file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "account/android_silent_login.h"
#include "account/mistlark_api.h"
#include "backends/desktop_bridge/companion_answer.h"
#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "fakes/fake_http.h"
#include "fakes/memory_preferences.h"

namespace quillfen {
namespace {

using backends::CompanionAnswer;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr const char* kUri = "content://com.ostravel.companion.credentials/refresh_token";
constexpr const char* kToken = "rt-from-the-companion-4417";

class Owner : public Component {
 public:
  int deliveries = 0;
  void OnComplete(EventIds, const HttpRequest&) { ++deliveries; }
};

struct Run {
  fakes::CapturingLog log;
  std::size_t requests = 0;
  std::string body;
  int deliveries = 0;
};

// One login scene, one silent sign-in over the desktop bridge, two frames.
std::unique_ptr<Run> SignInSilently(const backends::CompanionSettings& companion) {
  auto run = std::make_unique<Run>();
  fakes::FakeHttp http;
  fakes::MemoryPreferences prefs;
  backends::DesktopJavaBridge bridge(backends::CompanionBridgeSettings(companion), run->log);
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
      owner = &e.CreateObject("Controller").AddComponent<Owner>();
    });
    engine.LoadScene("Login");
    owner->StartRoutine(
        MistlarkAPI::GetZEZODRefreshToken(bridge, RequestHandler::Bind(owner, &Owner::OnComplete)));
    for (int i = 0; i < 2; ++i) {
      clock.Advance(1.0 / 60);
      engine.RunFrame();
    }
    if (http.Count() > 0) {
      run->body = http.Spec(0).body;
      http.Finish(0, HttpResult::ConnectionError, 0, "", "Cannot connect to destination host");
      clock.Advance(1.0 / 60);
      engine.RunFrame();
    }
    run->requests = http.Count();
    run->deliveries = owner->deliveries;
  }
  return run;
}

class SilentSignInOnTheDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AndroidSilentLogin::credentialsContentUri = kUri;
    folder = std::filesystem::path(::testing::TempDir()) / "silent_sign_in_test";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    AndroidSilentLogin::credentialsContentUri.clear();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
};

TEST_F(SilentSignInOnTheDesktopTest, EveryAnswerOfTheStandInTakesItsRoad) {
  struct Case {
    CompanionAnswer answer;
    bool tokenFileWritten;
    bool granted;              // a grant request was sent (and its failure delivered)
    LogLevel level;            // of the line that tells what happened
    const char* lineFragment;  // ... and a part of it
  };
  const Case kCases[] = {
      {CompanionAnswer::Token, true, true, LogLevel::Info, "[SilentLogin] refresh token"},
      {CompanionAnswer::Token, false, false, LogLevel::Warning,
       "ContentResolver.query() call failed. no cursor"},
      {CompanionAnswer::EmptyToken, true, false, LogLevel::Info,
       "No refresh token received from ZEZOD"},
      {CompanionAnswer::EmptyCursor, true, false, LogLevel::Error,
       "[SilentLogin] cursor.moveToFirst returned false"},
      {CompanionAnswer::NoProvider, true, false, LogLevel::Warning,
       "ContentResolver.query() call failed. no cursor"},
      {CompanionAnswer::JavaException, true, false, LogLevel::Warning,
       "ContentResolver.query() call failed. java.lang.SecurityException: Permission Denial"},
      {CompanionAnswer::PendingException, true, false, LogLevel::Warning,
       "java.lang.IllegalStateException: the provider's binder died"},
      {CompanionAnswer::NoActivity, true, false, LogLevel::Error, "java.lang.NullPointerException"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(backends::CompanionAnswerName(c.answer)) +
                 (c.tokenFileWritten ? " with a token file" : " without a token file"));
    const auto tokenFile = folder / "companion" / "refresh-token";
    std::filesystem::remove_all(folder / "companion");
    if (c.tokenFileWritten) {
      std::filesystem::create_directories(tokenFile.parent_path());
      std::ofstream(tokenFile) << kToken << "\n";
    }

    const auto run =
        SignInSilently({.answer = c.answer, .contentUri = kUri, .tokenFile = tokenFile});
    EXPECT_EQ(run->requests, c.granted ? 1u : 0u);
    EXPECT_EQ(run->deliveries, c.granted ? 1 : 0);
    if (c.granted) {
      EXPECT_EQ(run->body, std::string("client_id=quillfen-desktop-dev&grant_type=refresh_token&"
                                       "refresh_token=") +
                               kToken);
    }
    EXPECT_THAT(run->log.Messages(c.level), Contains(HasSubstr(c.lineFragment)));
    // No token ends with the one line that says so, except when an error ended the routine.
    const bool endsWithNoToken = !c.granted && c.answer != CompanionAnswer::NoActivity;
    EXPECT_EQ(run->log.Contains("No refresh token received from ZEZOD"), endsWithNoToken);
    EXPECT_FALSE(run->log.Contains(kToken));
  }
}

TEST(CompanionAnswerTest, NamesReadBackAndUnknownNamesAreRefused) {
  for (const CompanionAnswer answer :
       {CompanionAnswer::Token, CompanionAnswer::EmptyToken, CompanionAnswer::EmptyCursor,
        CompanionAnswer::NoProvider, CompanionAnswer::JavaException,
        CompanionAnswer::PendingException, CompanionAnswer::NoActivity}) {
    SCOPED_TRACE(backends::CompanionAnswerName(answer));
    EXPECT_EQ(backends::CompanionAnswerNamed(backends::CompanionAnswerName(answer)), answer);
    EXPECT_THAT(backends::CompanionAnswerNames(),
                HasSubstr(std::string(backends::CompanionAnswerName(answer))));
  }
  EXPECT_EQ(backends::CompanionAnswerNamed("Token"), std::nullopt);
  EXPECT_EQ(backends::CompanionAnswerNamed(""), std::nullopt);
}

}  // namespace
}  // namespace quillfen
