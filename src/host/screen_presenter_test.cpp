#include "host/screen_presenter.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "engine/ui.h"
#include "fakes/capturing_log.h"
#include "fakes/fake_app_window.h"

namespace quillfen {
namespace {

// Counts the presses its button hands it.
class PressCounter : public Component {
 public:
  void OnPressed() { ++presses; }
  int presses = 0;
};

constexpr const char* kSignIn = "Screen/SignIn";

// A scene with one screen: a caption, a sign-in button inside an interactivity group and a
// spinner; the presenter on an object that survives scene changes.
class ScreenPresenterTest : public ::testing::Test {
 protected:
  fakes::CapturingLog log;
  fakes::FakeAppWindow window;
  ManualClock clock;
  Engine engine{clock, log};
  Text* caption = nullptr;
  InteractivityGroup* group = nullptr;
  PressCounter* counter = nullptr;
  SceneObject* spinner = nullptr;

  void Start(const std::filesystem::path& screenshots) {
    engine.RegisterScene("Screens", [this](Engine& e) {
      auto& screen = e.CreateObject("Screen");
      group = &screen.AddComponent<InteractivityGroup>();
      counter = &screen.AddComponent<PressCounter>();
      caption = &e.CreateObject("Caption", &screen).AddComponent<Text>();
      caption->text = "Loading...";
      auto& signIn = e.CreateObject("SignIn", &screen);
      signIn.AddComponent<Button>().onClick.push_back(
          Handler<>::Bind(counter, &PressCounter::OnPressed));
      e.CreateObject("Label", &signIn).AddComponent<Text>().text = "Sign in";
      spinner = &e.CreateObject("Spinner", &screen);
      spinner->AddComponent<Image>().sprite = "spinner";
    });
    auto& presenter = engine.CreateObject("ScreenPresenter");
    presenter.SurviveSceneChanges();
    presenter.AddComponent<ScreenPresenter>(window, screenshots, log);
    engine.LoadScene("Screens");
    Frame();
  }
  void Frame(double seconds = 1.0 / 60) {
    clock.Advance(seconds);
    engine.RunFrame();
  }
};

TEST_F(ScreenPresenterTest, SendsTheScreenOnlyWhenItChangesWithAScreenshotEachTime) {
  Start("/shots");
  ASSERT_EQ(window.contents.size(), 1U);
  EXPECT_NE(window.contents[0].find(">Loading...</p>"), std::string::npos);
  EXPECT_EQ(window.screenshots, (std::vector<std::string>{"/shots/0001-Screens.png"}));

  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_EQ(window.contents.size(), 1U);
  EXPECT_TRUE(window.turns.empty());

  caption->text = "Sign in, please";
  Frame();
  ASSERT_EQ(window.contents.size(), 2U);
  EXPECT_NE(window.contents[1].find(">Sign in, please</p>"), std::string::npos);
  group->interactable = false;
  Frame();
  ASSERT_EQ(window.contents.size(), 3U);
  EXPECT_NE(window.contents[2].find(" disabled"), std::string::npos);
  EXPECT_EQ(window.screenshots,
            (std::vector<std::string>{"/shots/0001-Screens.png", "/shots/0002-Screens.png",
                                      "/shots/0003-Screens.png"}));

  // A load of the scene builds it anew: the same screen again is no change.
  engine.LoadScene("Screens");
  Frame();
  EXPECT_EQ(window.contents.size(), 4U);
  Frame();
  EXPECT_EQ(window.contents.size(), 4U);
}

// The web views' pictures, taken between screens, share the screens' numbers.
TEST_F(ScreenPresenterTest, PicturesOfOthersTakeTheirPlaceInTheNumbering) {
  auto sequence = std::make_shared<ScreenshotSequence>("/shots");
  EXPECT_EQ(sequence->NextOfWebView(), "/shots/0001-webview.png") << "before any screen";
  engine.RegisterScene("Screens", [this](Engine& e) {
    caption = &e.CreateObject("Caption").AddComponent<Text>();
    caption->text = "Loading...";
  });
  auto& presenter = engine.CreateObject("ScreenPresenter");
  presenter.SurviveSceneChanges();
  presenter.AddComponent<ScreenPresenter>(window, sequence, log);
  engine.LoadScene("Screens");
  Frame();
  EXPECT_EQ(sequence->Next("signin"), "/shots/0003-signin.png");
  caption->text = "Welcome";
  Frame();
  EXPECT_EQ(sequence->NextOfWebView(), "/shots/0005-screens.png");
  EXPECT_EQ(window.screenshots,
            (std::vector<std::string>{"/shots/0002-Screens.png", "/shots/0004-Screens.png"}));
}

// The game scene has no screens of its own: its web view's pictures are still named after it.
TEST_F(ScreenPresenterTest, AWebViewOfASceneWithoutScreensIsNamedAfterItsScene) {
  auto sequence = std::make_shared<ScreenshotSequence>("/shots");
  engine.RegisterScene("Game", [](Engine& e) { e.CreateObject("WebView"); });
  auto& presenter = engine.CreateObject("ScreenPresenter");
  presenter.SurviveSceneChanges();
  presenter.AddComponent<ScreenPresenter>(window, sequence, log);
  engine.LoadScene("Game");
  Frame();
  EXPECT_EQ(sequence->NextOfWebView(), "/shots/0001-game.png");
  EXPECT_TRUE(window.screenshots.empty());
}

TEST_F(ScreenPresenterTest, WithoutAFolderNoScreenshotIsTaken) {
  Start({});
  caption->text = "Changed";
  Frame();
  EXPECT_EQ(window.contents.size(), 2U);
  EXPECT_TRUE(window.screenshots.empty());
}

TEST_F(ScreenPresenterTest, ATurningSpinnerSendsOnlyItsRotationAtMostThirtyTimesASecond) {
  Start({});
  // At 60 frames a second, one turn in every two frames, each the rotation of that moment.
  for (int frame = 1; frame <= 60; ++frame) {
    spinner->eulerAngles.z = -6.F * static_cast<float>(frame);
    Frame();
  }
  EXPECT_EQ(window.contents.size(), 1U);
  ASSERT_EQ(window.turns.size(), 30U);
  for (const auto& turns : window.turns) {
    ASSERT_EQ(turns.size(), 1U);
    EXPECT_EQ(turns[0].id, "i0");
  }
  EXPECT_FLOAT_EQ(window.turns.back()[0].degrees, 0);    // -360 is upright again
  EXPECT_FLOAT_EQ(window.turns.front()[0].degrees, 12);  // after two frames

  // A still spinner sends nothing more.
  const auto sent = window.turns.size();
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_EQ(window.turns.size(), sent);
}

TEST_F(ScreenPresenterTest, APressClicksItsButtonOnTheMainThreadOnlyWhileItTakesInput) {
  Start({});
  ASSERT_TRUE(window.Press(kSignIn));
  EXPECT_EQ(counter->presses, 0);  // not before the frame takes it
  Frame();
  EXPECT_EQ(counter->presses, 1);

  // The page shows the button disabled: it takes no click.
  group->interactable = false;
  Frame();
  EXPECT_FALSE(window.Press(kSignIn));
  Frame();
  EXPECT_EQ(counter->presses, 1);

  // A press that the page sent before it learnt of the change is refused by the model.
  group->interactable = true;
  Frame();
  ASSERT_TRUE(window.Press(kSignIn));
  group->interactable = false;
  Frame();
  EXPECT_EQ(counter->presses, 1);
  EXPECT_TRUE(log.Contains("A press of a button that no longer takes it"));

  // So is one of a button that is gone.
  group->interactable = true;
  Frame();
  ASSERT_TRUE(window.Press(kSignIn));
  engine.Find("SignIn")->SetActive(false);
  Frame();
  EXPECT_EQ(counter->presses, 1);
}

}  // namespace
}  // namespace quillfen
