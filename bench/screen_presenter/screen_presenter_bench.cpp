// What presenting the screens costs a frame of the login scene: the frame without the
// presenter is the anchor, beside it the frame with the presenter while nothing changes, and
// while the busy spinner turns (the rotations sent at most thirty times a second). The frame
// budget at 60 frames a second is 16.7 ms.
//   screen_presenter_bench [--benchmark_filter=Turning]

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "account/android_silent_login.h"
#include "app/aes_encryption.h"
#include "app/controller.h"
#include "backends/openssl/openssl_crypto.h"
#include "engine/ui.h"
#include "fakes/fake_java_bridge.h"
#include "host/screen_html.h"
#include "host/screen_presenter.h"
#include "scenes/login_scene.h"
#include "support/scene_fakes.h"

namespace quillfen {
namespace {

// Keeps nothing, so that a long run does not grow; counts what a page would be sent.
class CountingWindow : public AppWindow {
 public:
  void SetContent(const std::string& html) override { bytes += html.size(), ++contents; }
  void SetTurns(const std::vector<ElementTurn>& t) override { turns += t.size(); }
  std::vector<std::string> TakePresses() override { return {}; }
  void SaveScreenshot(const std::string&) override {}
  std::size_t bytes = 0, contents = 0, turns = 0;
};

class NullLog : public Log {
 public:
  void Write(LogLevel, std::string_view) override {}
};

// The login scene on fakes, on its loading screen.
struct LoginScene {
  NullLog log;
  test_support::SceneFakes sceneFakes;
  fakes::FakeJavaBridge bridge;
  backends::OpenSslCrypto crypto;
  DemoAppConfig appConfig;
  SceneServices services = sceneFakes.Services(appConfig, {.log = &log});
  ManualClock clock;
  CountingWindow window;
  Engine engine{clock, log};

  explicit LoginScene(bool presented) {
    AesEncryption::SetKey("4711080215926535");
    AndroidSilentLogin::credentialsContentUri = "content://companion/refresh_token";
    services.analyticsEnabled = false;
    services.crypto = &crypto;
    services.javaBridge = &bridge;
    engine.RegisterScene(kLoginSceneName, [this](Engine& e) { BuildLoginScene(e, services); });
    if (presented) {
      auto& presenter = engine.CreateObject("ScreenPresenter");
      presenter.SurviveSceneChanges();
      presenter.AddComponent<ScreenPresenter>(window, "", log);
    }
    engine.LoadScene(kLoginSceneName);
    engine.RunFrame();
  }
};

// `busy`: the busy signal is up and its spinner turns; the clock moves 1/60 s a frame but
// stays inside the splash, which is started again whenever it would end.
void Frames(benchmark::State& state, bool presented, bool busy) {
  auto scene = std::make_unique<LoginScene>(presented);
  Controller* controller = scene->engine.Find("Controller")->GetComponent<Controller>();
  controller->LoadSignal->SetActive(busy);
  double elapsed = 0;
  for (auto _ : state) {
    if (busy) {
      scene->clock.Advance(1.0 / 60);
      elapsed += 1.0 / 60;
    }
    scene->engine.RunFrame();
    if (elapsed > Controller::kSplashSeconds - 0.5) {
      state.PauseTiming();
      const std::size_t contents = scene->window.contents;
      scene = std::make_unique<LoginScene>(presented);
      scene->window.contents = contents;
      scene->engine.Find("Controller")->GetComponent<Controller>()->LoadSignal->SetActive(busy);
      elapsed = 0;
      state.ResumeTiming();
    }
  }
  state.counters["contents"] = static_cast<double>(scene->window.contents);
}

void BM_FrameWithoutPresenter(benchmark::State& state) { Frames(state, false, false); }
void BM_FrameWithPresenterUnchanged(benchmark::State& state) { Frames(state, true, false); }
void BM_FrameWithoutPresenterTurning(benchmark::State& state) { Frames(state, false, true); }
void BM_FrameWithPresenterTurning(benchmark::State& state) { Frames(state, true, true); }

// The rendering alone, of the loading screen.
void BM_RenderScreen(benchmark::State& state) {
  LoginScene scene(false);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const ScreenHtml screen = RenderScreen(scene.engine);
    bytes = screen.html.size();
    benchmark::DoNotOptimize(screen);
  }
  state.counters["html_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_FrameWithoutPresenter);
BENCHMARK(BM_FrameWithPresenterUnchanged);
BENCHMARK(BM_FrameWithoutPresenterTurning);
BENCHMARK(BM_FrameWithPresenterTurning);
BENCHMARK(BM_RenderScreen);

}  // namespace
}  // namespace quillfen
