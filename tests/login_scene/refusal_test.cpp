// The refusal without safe browsing: the loading screen shows the error, and neither the
// refusal nor the splash can be left through the loading screen's controls.

#include <string>
#include <vector>

#include "login_scene/login_scene_fixture.h"

namespace quillfen::testing_login {
namespace {

TEST_F(LoginSceneTest, WithoutSafeBrowsingTheLoadingScreenShowsTheErrorAndNothingFollows) {
  webViews.safeBrowsingSupported = false;
  CompanionHasToken();
  Start();
  RunSplash();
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
    EXPECT_EQ(LastEvent("Application Installed").name, "Application Installed");
  }
  {
    SCOPED_TRACE("in the refusal");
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

}  // namespace
}  // namespace quillfen::testing_login
