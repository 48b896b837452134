#pragma once
// Presents the UI model of the loaded scenes in the app window, as a component on an object
// that survives scene changes. Each frame it renders the model and compares: a changed
// screen is sent whole (and, when a folder is given, a screenshot of it saved), turned images
// alone are sent as their new rotations, and an unchanged model sends nothing. A press in the
// window clicks its button on the main thread, the way a tap does.
//   auto& presenter = engine.CreateObject("ScreenPresenter");
//   presenter.SurviveSceneChanges();
//   presenter.AddComponent<ScreenPresenter>(window, screenshotFolder, log);

#include <filesystem>
#include <string>
#include <vector>

#include "engine/component.h"
#include "platform/app_window.h"
#include "platform/log.h"

namespace quillfen {

class ScreenPresenter : public Component {
 public:
  // `screenshots` empty: none are saved.
  ScreenPresenter(AppWindow& window, std::filesystem::path screenshots, Log& log)
      : window_(window), screenshots_(std::move(screenshots)), log_(log) {}

  // Turns are sent at most this often; a new screen is sent at once.
  static constexpr double kTurnSeconds = 1.0 / 30;

 protected:
  void OnFrame(double deltaSeconds) override;

 private:
  void Present(double deltaSeconds);

  AppWindow& window_;
  const std::filesystem::path screenshots_;
  Log& log_;
  std::string shownSignature_;
  std::vector<ElementTurn> shownTurns_;
  double sinceTurns_ = 0;
  int screenChanges_ = 0;
};

}  // namespace quillfen
