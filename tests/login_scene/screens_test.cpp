// The screens' own controls and layout: back to login, log out, the settings menu, the legal
// links, clearing the saved data, the busy signal and the canvas's orientation.

#include <string>
#include <vector>

#include "login_scene/login_scene_fixture.h"

namespace quillfen::testing_login {
namespace {

// Presses the screens' controls by their scene path, or calls the controller directly, and checks
// the stored keys, the events, the opened links and the layout. Controls of the loading screen
// work right after Start, while those of the login screen need the splash and one more frame.
// Tests that act on a session from the login screen store it after the launch, because a session
// found at the end of the splash would lead to the game.
TEST_F(LoginSceneTest, BackToLoginForgetsTheSessionAndShowsTheLoginScreenTwice) {
  Start();
  RunSplash();
  Frame();
  StoreSession(kCacheKey, kOAuthToken, "a", "k");
  const std::size_t before = Events().size();
  ASSERT_TRUE(Press("Canvas/Controller/Login/BackToLogin"));
  // The session entries are gone, and the version check has run afresh and stored the version
  // again.
  EXPECT_EQ(preferences.Keys(), std::vector<std::string>{"AppVersion"});
  EXPECT_EQ(EventsSince(before), std::vector<std::string>{"Screen Login Selected"});
  EXPECT_EQ(Screen(), "Login");
  Frame();
  // The first screen event came with the press itself. The cache check that the press set off then
  // finds no session, so a frame later the install report and a second login screen follow.
  EXPECT_EQ(EventsSince(before),
            (std::vector<std::string>{"Screen Login Selected", "Track Application Installed",
                                      "Screen Login Selected"}));
  EXPECT_EQ(Screen(), "Login");
}

TEST_F(LoginSceneTest, LogOutOnTheLoginScreenReportsAndKeepsTheSession) {
  Start();
  RunSplash();
  Frame();
  StoreSession(kCacheKey, kOAuthToken, "a", "k");
  const std::size_t before = Events().size();
  ASSERT_TRUE(Press("Canvas/Controller/Login/LogOutLink"));
  EXPECT_EQ(EventsSince(before),
            (std::vector<std::string>{"Screen Login Selected", "Track Account Logged Out"}));
  // The code is the text "0", unlike the numeric errorId of the error event.
  EXPECT_EQ(LastEvent("Account Logged Out").properties.Get("logOutCode"), JsonValue("0"));
  // KavId is one of the entries a restore cannot do without, so its presence stands for the kept
  // session.
  EXPECT_TRUE(preferences.HasKey("KavId"));
  // So the next launch restores the session and goes straight to the game.
  Start();
  RunSplash();
  EXPECT_EQ(engine->activeSceneName(), kGameScene);
  EXPECT_TRUE(log.Contains("Fetched account ID:a, Kav:k"));
}

TEST_F(LoginSceneTest, TheSettingsMenuLogsOutIntoAFreshLoginSceneBesideTheSameSingletons) {
  Start();
  RunSplash();
  Frame();
  StoreSession(kCacheKey, kOAuthToken, "a", "k");
  // Remembered to show after the reload that these are the same objects and not new ones.
  SegmentAPI* facade = SegmentAPI::Instance();
  MistlarkAPI* client = MistlarkAPI::Instance;
  EXPECT_TRUE(At("Canvas/Controller/Login/Settings/Cog")->activeSelf());
  EXPECT_FALSE(At("Canvas/Controller/Login/Settings/LogOut")->activeSelf());
  ASSERT_TRUE(Press("Canvas/Controller/Login/Settings/Cog"));
  EXPECT_TRUE(At("Canvas/Controller/Login/Settings/Options")->activeSelf());
  EXPECT_FALSE(At("Canvas/Controller/Login/Settings/Options/DeleteAccountOption")->activeSelf());
  EXPECT_EQ(
      At("Canvas/Controller/Login/Settings/Options")->GetComponent<LayoutRect>()->localPosition.y,
      -150.0f);
  const std::size_t before = Events().size();
  ASSERT_TRUE(Press("Canvas/Controller/Login/Settings/Options/LogOutOption"));
  // Even AppVersion is gone, unlike after BackToLogin: the fresh scene is still in its splash and
  // has not checked the version yet.
  EXPECT_TRUE(preferences.Keys().empty());
  EXPECT_EQ(engine->activeSceneName(), kLoginSceneName);
  EXPECT_EQ(Screen(), "Loading");
  EXPECT_EQ(SegmentAPI::Instance(), facade);
  EXPECT_EQ(MistlarkAPI::Instance, client);
  EXPECT_EQ(EventsSince(before), std::vector<std::string>{"Track Application Opened"});
  // The new controller subscribed once, after the old one had gone.
  EXPECT_EQ(MistlarkAPI::OnResponseComplete.SubscriberCount(), 1u);
  RunSplash();
  Frame();
  EXPECT_EQ(Screen(), "Login");
  EXPECT_EQ(Events().back(), "Screen Login Selected");
}

TEST_F(LoginSceneTest, TheLegalLinksOfBothScreensOpenInTheBrowser) {
  Start();
  ASSERT_TRUE(Press("Canvas/Controller/Loading/Terms"));
  ASSERT_TRUE(Press("Canvas/Controller/Loading/Privacy"));
  RunSplash();
  Frame();
  ASSERT_EQ(Screen(), "Login");
  // Pressed in the opposite order from the loading screen, so that a swapped pair of links would
  // show in the list.
  ASSERT_TRUE(Press("Canvas/Controller/Login/Privacy"));
  ASSERT_TRUE(Press("Canvas/Controller/Login/Terms"));
  EXPECT_EQ(browser.urls, (std::vector<std::string>{
                              "https://legal.example/terms", "https://legal.example/privacy",
                              "https://legal.example/privacy", "https://legal.example/terms"}));
}

TEST_F(LoginSceneTest, ClearSavedDataOnTheLoadingScreenWipesTheSessionEntries) {
  StoreSession(kCacheKey, kOAuthToken, "a", "k");
  preferences.SetString("AppVersion", "1.0.0");
  preferences.SetString("Unrelated", "kept");
  Start();
  ASSERT_TRUE(Press("Canvas/Controller/Loading/ClearPrefs"));
  // AppVersion is wiped with the session. Nothing writes it back here, because the splash has not
  // ended.
  EXPECT_EQ(preferences.Keys(), std::vector<std::string>{"Unrelated"});
  EXPECT_TRUE(log.Contains("Cleared player prefs!"));
}

TEST_F(LoginSceneTest, TheBusySignalBelongsToTheScreenThatWasCurrentWhenItWasRaised) {
  CompanionHasToken();
  Start();
  auto& controller = *At("Canvas/Controller")->GetComponent<Controller>();
  engine->RunHandler([&] { controller.DisplayBusySignal(); });
  EXPECT_FALSE(Interactable("Loading"));
  engine->RunHandler([&] { controller.DisplayView(ViewIds::Login); });
  // Hiding acts on the screen that is current now, Login. The signal was raised on Loading, so
  // Loading stays locked after the call.
  engine->RunHandler([&] { controller.HideBusySignal(); });
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(Interactable("Login"));
  EXPECT_FALSE(Interactable("Loading"));
}

TEST_F(LoginSceneTest, TheCanvasTakesTheScreenSizeAndFollowsAResize) {
  appInfo.screen = {.width = 1920, .height = 1080, .dpi = 96};
  Start();
  // Joins the names of all active layouts, so two active at once give a combined name and fail the
  // comparison.
  auto active = [&] {
    std::string name;
    for (const SceneObject* child : At("Canvas")->Children()) {
      if (child->activeSelf() && child->name().find("scape") != std::string::npos)
        name += child->name();
      if (child->activeSelf() && child->name().find("ortrait") != std::string::npos)
        name += child->name();
    }
    return name;
  };
  EXPECT_EQ(active(), "Landscape");
  appInfo.screen = {.width = 1080, .height = 1920, .dpi = 96};  // the device turns
  EXPECT_EQ(active(), "Landscape");
  // The new size is noticed when a frame runs, not when it changes.
  Frame();
  EXPECT_EQ(active(), "Portrait");
  EXPECT_EQ(At("Canvas")->GetComponent<CanvasScaler>()->referenceResolution, (Vector2{1080, 1980}));
  // Still upright but wider in proportion, 0.75 wide to high against 0.5625 before, and the tablet
  // layout is chosen.
  appInfo.screen = {.width = 1536, .height = 2048, .dpi = 96};
  Frame();
  EXPECT_EQ(active(), "PortraitTablet");
}

}  // namespace
}  // namespace quillfen::testing_login
