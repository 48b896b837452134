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
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "platform/app_window.h"
#include "platform/log.h"

namespace quillfen {

// The names of the screenshots in one folder, numbered in the order they are taken, whoever
// takes them: the presenter its screens, the web views their loaded pages. Any thread.
class ScreenshotSequence {
 public:
  explicit ScreenshotSequence(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // FOLDER/NNNN-NAME.png, with the next number from 0001.
  std::string Next(std::string_view name);
  // `scene` is now the scene shown, whether or not a screen of it is pictured: a scene
  // without screens (the game's) still names its web view's pictures.
  void ShowScene(std::string_view scene);
  // The next of a screen of `scene`, which is then the scene shown.
  std::string NextOfScene(std::string_view scene);
  // The next of a page that a web view of the scene shown loaded, named after that scene in
  // lower case ("Game": NNNN-game.png).
  std::string NextOfWebView();

 private:
  std::string NextLocked(std::string_view name);

  const std::filesystem::path folder_;
  std::mutex mutex_;
  int taken_ = 0;
  std::string scene_;
};

class ScreenPresenter : public Component {
 public:
  // `screenshots` empty: none are saved.
  ScreenPresenter(AppWindow& window, const std::filesystem::path& screenshots, Log& log)
      : ScreenPresenter(
            window,
            screenshots.empty() ? nullptr : std::make_shared<ScreenshotSequence>(screenshots),
            log) {}
  // `screenshots` null: none are saved.
  ScreenPresenter(AppWindow& window, std::shared_ptr<ScreenshotSequence> screenshots, Log& log)
      : window_(window), screenshots_(std::move(screenshots)), log_(log) {}

  // Turns are sent at most this often; a new screen is sent at once.
  static constexpr double kTurnSeconds = 1.0 / 30;

 protected:
  void OnFrame(double deltaSeconds) override;

 private:
  void Present(double deltaSeconds);

  AppWindow& window_;
  const std::shared_ptr<ScreenshotSequence> screenshots_;
  Log& log_;
  std::string shownSignature_;
  std::string shownScene_;
  std::vector<ElementTurn> shownTurns_;
  double sinceTurns_ = 0;
};

}  // namespace quillfen
