/*
 * Checks with fake services that creating the component fills the static identity before start
 * steps run, and that clearing removes the session's entries alone.
 */
#include "app/demo_helpers.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "fakes/fixed_app_info.h"
#include "fakes/memory_preferences.h"

namespace quillfen {
namespace {

class DemoHelpersTest : public ::testing::Test {
 protected:
  fakes::CapturingLog log;
  ManualClock clock;
  fakes::FixedAppInfo appInfo;
  fakes::MemoryPreferences prefs;
  DemoHelpers* helpers = nullptr;
  // Probes the identity in its own start step, as the flow controller does.
  struct StartProbe : Component {
    std::optional<std::string> seenVersion;
    void OnStarted() override { seenVersion = DemoHelpers::ProductVersion; }
  };
  StartProbe* probe = nullptr;

  // The scene's function runs inside LoadScene and sets probe and helpers, which are null until
  // then.
  void Load(Engine& engine) {
    engine.RegisterScene("Login", [&](Engine& e) {
      // The probe is made before the helpers, so its start step sees the version only if creation
      // is finished for the whole scene first.
      probe = &e.CreateObject("Controller").AddComponent<StartProbe>();
      helpers = &e.CreateObject("Helpers").AddComponent<DemoHelpers>(appInfo, prefs, log);
    });
    engine.LoadScene("Login");
  }
};

TEST_F(DemoHelpersTest, FillsTheProductIdentityBeforeAnythingStarts) {
  appInfo.application.identifier = "com.example.game";
  appInfo.application.productName = "Example Game";
  appInfo.application.version = "2.3.4";
  Engine engine(clock, log);
  Load(engine);
  EXPECT_EQ(DemoHelpers::ProductID, "com.example.game");
  EXPECT_EQ(DemoHelpers::ProductName, "Example Game");
  EXPECT_EQ(DemoHelpers::ProductVersion, "2.3.4");
  EXPECT_EQ(probe->seenVersion, "2.3.4");
}

TEST_F(DemoHelpersTest, ClearPrefsDeletesTheSessionKeysAndSaysSo) {
  for (const char* key : {"IV", "AccessToken", "AccountId", "AppVersion", "KavId"})
    prefs.SetString(key, "x");
  prefs.SetString("Unrelated", "kept");
  Engine engine(clock, log);
  Load(engine);
  helpers->ClearPrefs();
  // Comparing the whole key list checks both halves at once: the five entries are gone and the
  // unrelated one is left.
  EXPECT_EQ(prefs.Keys(), std::vector<std::string>{"Unrelated"});
  EXPECT_EQ(log.Lines(), (std::vector<fakes::LogLine>{{LogLevel::Info, "Cleared player prefs!"}}));
}

}  // namespace
}  // namespace quillfen
