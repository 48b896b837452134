#include "host/screen_presenter.h"

#include <cstdio>

#include "engine/engine.h"
#include "host/screen_html.h"
#include "platform/ascii.h"

namespace quillfen {

std::string ScreenshotSequence::Next(std::string_view name) {
  std::lock_guard lock(mutex_);
  return NextLocked(name);
}

void ScreenshotSequence::ShowScene(std::string_view scene) {
  std::lock_guard lock(mutex_);
  scene_ = scene;
}

std::string ScreenshotSequence::NextOfScene(std::string_view scene) {
  std::lock_guard lock(mutex_);
  scene_ = scene;
  return NextLocked(scene);
}

std::string ScreenshotSequence::NextOfWebView() {
  std::lock_guard lock(mutex_);
  const std::string name = ToAsciiLower(scene_);
  return NextLocked(name.empty() ? "webview" : name);
}

std::string ScreenshotSequence::NextLocked(std::string_view name) {
  char number[16];
  std::snprintf(number, sizeof number, "%04d-", ++taken_);
  return (folder_ / (number + std::string(name) + ".png")).string();
}

void ScreenPresenter::OnFrame(double deltaSeconds) {
  for (const std::string& path : window_.TakePresses()) {
    Button* button = FindButton(engine(), path);
    // The page can be a frame behind the model: what it showed may be gone or disabled now.
    if (!button || !button->Click()) log_.Info("A press of a button that no longer takes it");
  }
  if (screenshots_ && engine().activeSceneName() != shownScene_) {
    shownScene_ = engine().activeSceneName();
    screenshots_->ShowScene(shownScene_);
  }
  Present(deltaSeconds);
}

void ScreenPresenter::Present(double deltaSeconds) {
  sinceTurns_ += deltaSeconds;
  ScreenHtml screen = RenderScreen(engine(), window_.PixelRatio());
  if (screen.signature != shownSignature_) {
    window_.SetContent(screen.html);
    shownSignature_ = std::move(screen.signature);
    shownTurns_ = std::move(screen.turns);
    sinceTurns_ = 0;
    if (screenshots_) window_.SaveScreenshot(screenshots_->NextOfScene(engine().activeSceneName()));
    return;
  }
  // Frame times jitter: a turn a millisecond early is still on time.
  if (screen.turns == shownTurns_ || sinceTurns_ < kTurnSeconds - 0.001) return;
  // The same screen has the same images in the same order: only the changed ones are sent.
  std::vector<ElementTurn> changed;
  for (std::size_t i = 0; i < screen.turns.size(); ++i) {
    if (screen.turns[i] != shownTurns_[i]) changed.push_back(screen.turns[i]);
  }
  window_.SetTurns(changed);
  shownTurns_ = std::move(screen.turns);
  sinceTurns_ = 0;
}

}  // namespace quillfen
