/*
 * Tests the settings menu on a small login scene with in-memory fakes, and the spinner on a scene
 * of its own. The fixture's flags are read by the scene builder on each load, so a test sets them
 * through Build and then inspects the menu left in the fixture's pointer.
 */
#include "screens/cog_menu.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/ui.h"
#include "fakes/capturing_log.h"
#include "fakes/fixed_app_info.h"
#include "fakes/memory_preferences.h"
#include "screens/spinner.h"

namespace quillfen {
namespace {

// The log and clock are declared before the engine because it is constructed from them, and
// members are built in order of declaration. The scene builder captures this fixture, so its
// fields are the way to pass options in and the menu out.
class CogMenuTest : public ::testing::Test {
 protected:
  fakes::CapturingLog log;
  fakes::MemoryPreferences preferences;
  fakes::RecordingUrlOpener browser;
  ManualClock clock;
  Engine engine{clock, log};
  DemoAppConfig appConfig;
  CogMenu* menu = nullptr;
  int loginLoads = 0;
  bool forceDropdown = false;
  bool withConfiguration = true;

  CogMenuTest() {
    engine.RegisterScene("Login", [this](Engine& e) {
      ++loginLoads;
      // Leaving the object out makes the menu's search for a configuration fail.
      if (withConfiguration) {
        e.CreateObject("Configuration").AddComponent<Configuration>().appConfig = &appConfig;
      }
      auto& settings = e.CreateObject("Settings");
      auto& cog = e.CreateObject("Cog", &settings);
      auto& logoutTop = e.CreateObject("LogOut", &settings);
      auto& options = e.CreateObject("Options", &settings);
      // The x of 12 is there to show that repositioning changes only the height.
      options.AddComponent<LayoutRect>().localPosition = {12, 0, 0};
      options.SetActive(false);
      auto& deleteOption = e.CreateObject("DeleteAccount", &options);
      menu = &settings.AddComponent<CogMenu>(preferences, browser, log);
      // The fields are filled after AddComponent, yet the tests see OnCreated act on them, so
      // creation is reported only once the builder has set them.
      menu->dropDown = &cog;
      menu->logoutTop = &logoutTop;
      menu->options = &options;
      menu->deleteAccountOption = &deleteOption;
      menu->forceDropdown = forceDropdown;
      menu->ACCOUNTDELETIONURL = "https://privacy.example/delete";
    });
  }

  void Build(bool force, bool configured) {
    forceDropdown = force;
    withConfiguration = configured;
    engine.LoadScene("Login");
  }
};

// Each case loads the scene again, which replaces the menu pointer, so the checks read the newest
// menu.
TEST_F(CogMenuTest, ShowsThePlainLogOutUnlessTheDropdownIsForced) {
  struct Case {
    const char* name;
    bool force;
    bool cogShown;
  };
  for (const Case c : {Case{"off", false, false}, Case{"forced", true, true}}) {
    SCOPED_TRACE(c.name);
    Build(c.force, true);
    EXPECT_EQ(menu->dropDown->activeSelf(), c.cogShown);
    EXPECT_EQ(menu->logoutTop->activeSelf(), !c.cogShown);
    EXPECT_FALSE(menu->deleteAccountOption->activeSelf());
    // The panel sits below the cog for no visible option; its x stays.
    EXPECT_EQ(menu->options->GetComponent<LayoutRect>()->localPosition, (Vector3{12, -150, 0}));
  }
  EXPECT_TRUE(log.Messages(LogLevel::Error).empty());
}

// Forces the cog but leaves out the configuration: exactly one error is expected, and the deletion
// page still opens because its address is a field of the menu.
TEST_F(CogMenuTest, WithoutAConfigurationTheMenuLogsAndStillWorks) {
  Build(true, false);
  EXPECT_EQ(log.Messages(LogLevel::Error),
            std::vector<std::string>{"CogMenu doesn't have a configuration setup"});
  menu->DeleteAccount();
  EXPECT_EQ(browser.urls, std::vector<std::string>{"https://privacy.example/delete"});
  EXPECT_TRUE(log.Contains("Delete Account"));
  EXPECT_EQ(loginLoads, 1);  // the member stays where they were
}

TEST_F(CogMenuTest, ToggleFlipsThePanelAndLogOutClearsTheSessionAndReloadsTheLoginScene) {
  Build(true, true);
  menu->ToggleMenu();
  EXPECT_TRUE(menu->options->activeSelf());
  menu->ToggleMenu();
  EXPECT_FALSE(menu->options->activeSelf());

  // Entries of the cached session; their values do not matter, only that the keys are gone
  // afterwards.
  for (const char* key : {"IV", "AccessToken", "AccountId", "AppVersion", "KavId"}) {
    preferences.SetString(key, "x");
  }
  // An unrelated key that has to survive, which shows that logging out does not wipe the whole
  // store.
  preferences.SetString("Other", "kept");
  menu->LogOut();
  EXPECT_EQ(preferences.Keys(), std::vector<std::string>{"Other"});
  // One load from Build and one from LogOut.
  EXPECT_EQ(loginLoads, 2);
  EXPECT_TRUE(log.Contains("Logging Out"));
}

// The expected angles mean one full turn a second, clockwise as negative z: 1/60 s gives 360 / 60
// = 6 degrees, and another 0.5 s adds 180, for 186 in total. Uneven steps show that the angle
// follows time and not the number of frames.
TEST(SpinnerTest, TurnsInProportionToTheFrameTime) {
  fakes::CapturingLog log;
  ManualClock clock;
  Engine engine{clock, log};
  Spinner* spinner = nullptr;
  engine.RegisterScene(
      "S", [&](Engine& e) { spinner = &e.CreateObject("Spinner").AddComponent<Spinner>(); });
  engine.LoadScene("S");
  engine.RunFrame();  // starts it
  clock.Advance(1.0 / 60);
  engine.RunFrame();
  EXPECT_NEAR(spinner->object().eulerAngles.z, -6.0f, 1e-3);
  clock.Advance(0.5);
  engine.RunFrame();
  EXPECT_NEAR(spinner->object().eulerAngles.z, -186.0f, 1e-3);
}

}  // namespace
}  // namespace quillfen
