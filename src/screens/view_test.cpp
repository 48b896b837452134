/*
 * Loads a small scene through the engine and checks what a screen shows and logs when errors are
 * reported to it. Build stores two flags and then loads scene "S", whose builder reads them and
 * points view at the screen it has just made, so a test must call Build before it touches view.
 * The calls under test run inside engine.RunHandler, and the results are read back from the error
 * line, the caption and the captured log.
 */
#include "screens/view.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "analytics/segment_api.h"
#include "engine/engine.h"
#include "engine/ui.h"
#include "fakes/capturing_analytics.h"
#include "fakes/capturing_log.h"
#include "fakes/fixed_app_info.h"
#include "fakes/fixed_culture.h"
#include "screens/loading_view.h"

namespace quillfen {
namespace {

// Passing nullopt leaves the message absent, which is a different input from an empty string
// although both show as nothing after the colon.
ErrorResponse Document(std::optional<std::string> message) {
  ErrorResponse document;
  document.message = std::move(message);
  return document;
}

// A loading screen with its caption, an error line unless told otherwise, and an
// interactivity group on a panel below it unless told otherwise.
class ViewTest : public ::testing::Test {
 protected:
  fakes::CapturingLog log;
  fakes::FixedAppInfo appInfo;
  fakes::FixedCulture culture;
  fakes::CapturingAnalyticsFactory analytics;
  fakes::RecordingUrlOpener browser;
  ManualClock clock;
  // Declared after the clock, the log and the fakes that the scene's components are given, so it
  // is destroyed before them.
  Engine engine{clock, log};
  LoadingView* view = nullptr;
  bool withErrorLine = true;
  bool withGroup = true;

  ViewTest() {
    engine.RegisterScene("S", [this](Engine& e) {
      e.CreateObject("SegmentAPI").AddComponent<SegmentAPI>(analytics, appInfo, log, culture);
      auto& screen = e.CreateObject("Loading");
      auto& caption = e.CreateObject("LoadingText", &screen).AddComponent<Text>();
      auto& panel = e.CreateObject("Panel", &screen);
      if (withGroup) panel.AddComponent<InteractivityGroup>();
      view = &screen.AddComponent<LoadingView>(browser, log);
      view->loadingText = &caption;
      if (withErrorLine) {
        auto& line = e.CreateObject("ErrorText", &screen).AddComponent<Text>();
        // Starts hidden, so a test can tell a line that was never filled from one that shows an
        // error.
        line.object().SetActive(false);
        view->errorText = &line;
      }
    });
  }

  void Build(bool errorLine, bool group = true) {
    // Both flags must be set before LoadScene, because the scene builder reads them while it runs.
    withErrorLine = errorLine;
    withGroup = group;
    engine.LoadScene("S");
  }
  // The error line's text, or "(hidden)" while it is not shown.
  std::string ErrorLine() const {
    // Three outcomes stay distinct: no line in the scene, a line that is hidden, and the text of a
    // shown line.
    if (view->errorText == nullptr) return "(none)";
    return view->errorText->object().activeSelf() ? view->errorText->text : "(hidden)";
  }
  bool CaptionShown() const { return view->loadingText->object().activeSelf(); }
};

TEST_F(ViewTest, ErrorsShowTheCodeAColonABlankAndTheMessage) {
  struct Case {
    const char* name;
    bool errorLine;
    // Called the way the controller calls: through the interface it knows screens by.
    std::function<void(LoadingView&)> show;
    std::string shown;
    bool captionShown;
    std::vector<std::string> errorsLogged;
  };
  const Case cases[] = {
      {"document",
       true,
       [](ControlledView& v) {
         v.PopulateWithError(EventIds::_None, -1, Document("Safe browsing is off"));
       },
       "-1: Safe browsing is off",
       false,
       {}},
      {"document without a message",
       true,
       [](ControlledView& v) { v.PopulateWithError(EventIds::Login, 401, Document(std::nullopt)); },
       "401: ",
       false,
       {}},
      {"message",
       true,
       [](View& v) { v.PopulateWithError(EventIds::Login, 500, std::string("Server error")); },
       "500: Server error",
       true,
       {}},
      {"connection error",
       true,
       [](ControlledView& v) {
         v.PopulateWithConnectionError(EventIds::GetRefreshBenefits, 0, "Couldn't connect");
       },
       "0: Couldn't connect",
       true,
       {"0: Couldn't connect"}},
      {"document without an error line",
       false,
       [](ControlledView& v) { v.PopulateWithError(EventIds::Login, 403, Document("No")); },
       "(none)",
       false,
       {}},
      {"connection error without an error line",
       false,
       [](ControlledView& v) { v.PopulateWithConnectionError(EventIds::Login, 0, "Timeout"); },
       "(none)",
       true,
       {"0: Timeout"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log outlives each case's scene; without clearing, "0: Couldn't connect" would still be
    // counted in the cases that follow.
    log.Clear();
    Build(c.errorLine);
    // The caption must be visible beforehand, or a case expecting it hidden would pass without the
    // call doing anything.
    ASSERT_TRUE(CaptionShown());
    engine.RunHandler([&] { c.show(*view); });
    EXPECT_EQ(ErrorLine(), c.shown);
    EXPECT_EQ(CaptionShown(), c.captionShown);
    // Compares the whole list, so a document or message error that started to log would fail here
    // just as a missing connection line would.
    EXPECT_EQ(log.Messages(LogLevel::Error), c.errorsLogged);
  }
}

TEST_F(ViewTest, ALaterErrorReplacesTheTextAndTheLineStaysShown) {
  Build(true);
  engine.RunHandler([&] { view->PopulateWithConnectionError(EventIds::Login, 0, "first"); });
  engine.RunHandler([&] { view->PopulateWithError(EventIds::Login, 401, Document("second")); });
  // The second error overwrites "0: first" rather than being appended to it.
  EXPECT_EQ(ErrorLine(), "401: second");
}

TEST_F(ViewTest, ToggleUiSwitchesTheFirstGroupBelowTheScreenAndIsHarmlessWithoutOne) {
  Build(true, /*group=*/true);
  auto* group = engine.Find("Loading")->GetComponentInChildren<InteractivityGroup>();
  ASSERT_NE(group, nullptr);
  engine.RunHandler([&] { static_cast<ControlledView&>(*view).ToggleUI(false); });
  EXPECT_FALSE(group->interactable);
  engine.RunHandler([&] { view->ToggleUI(true); });
  EXPECT_TRUE(group->interactable);

  Build(true, /*group=*/false);
  engine.RunHandler([&] { view->ToggleUI(false); });
  // With no group to switch off, ToggleUI(false) leaves the screen interactable and logs no error.
  EXPECT_TRUE(IsInteractableInHierarchy(*engine.Find("Loading")));
  EXPECT_TRUE(log.Messages(LogLevel::Error).empty());
}

}  // namespace
}  // namespace quillfen
