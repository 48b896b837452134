#include "scenes/game_scene.h"

#include "analytics/segment_api.h"
#include "app/demo_helpers.h"
#include "app/game_metadata.h"
#include "engine/ui.h"
#include "engine/web_components.h"
#include "gamehost/local_http_server.h"
#include "gamehost/quillfen.h"

namespace quillfen {

namespace {

// Sets the analytics metadata when it starts, as the login scene's controller does. It comes
// before the game host in the hierarchy, so it starts before the host reports its first event.
class GameMetaData : public Component {
 public:
  explicit GameMetaData(const DemoAppConfig& appConfig) : appConfig_(appConfig) {}

 protected:
  void OnStarted() override {
    if (auto* analytics = SegmentAPI::Instance()) SetGameMetaData(*analytics, &appConfig_);
  }

 private:
  const DemoAppConfig& appConfig_;
};

}  // namespace

void BuildGameScene(Engine& engine, SceneServices& s) {
  // Normally the analytics facade comes along from the login scene. When the game
  // scene is the first one (a desktop start straight into the game) it brings its own,
  // which later loads of the login scene keep, as singletons do, with the app's identity and
  // the metadata that the login scene would have set.
  if (!SegmentAPI::Instance()) {
    auto& analyticsObject = engine.CreateObject("Analytics");
    auto& configuration = analyticsObject.AddComponent<Configuration>();
    configuration.appConfig = &s.appConfig;
    auto& analytics =
        analyticsObject.AddComponent<SegmentAPI>(s.analytics, s.appInfo, s.log, s.culture);
    analytics.config = &configuration;
    analytics.analyticsEnabled = s.analyticsEnabled;
    auto& identity = engine.CreateObject("Identity");
    identity.AddComponent<DemoHelpers>(s.appInfo, s.preferences, s.log);
    identity.AddComponent<GameMetaData>(s.appConfig);
  }

  auto& view = engine.CreateObject("WebView").AddComponent<WebViewComponent>(s.webViews);

  auto& hostObject = engine.CreateObject("Quillfen");
  auto& host =
      hostObject.AddComponent<Quillfen>(s.package, s.preferences, s.browser, s.appInfo, s.log);
  host.webView = &view;
  host.ACCOUNTDELETIONURL = s.accountDeletionUrl;
  host.onServerFailed = s.onGameServerFailed;
  // Shown only when the game cannot be: the web view covers the screen otherwise.
  auto& errorLine = engine.CreateObject("ErrorText").AddComponent<Text>();
  errorLine.color = {0.85f, 0.1f, 0.1f, 1};
  errorLine.object().SetActive(false);
  host.errorText = &errorLine;

  auto& server = hostObject.AddComponent<LocalHTTPServer>(s.listeners, s.package, s.folders,
                                                          s.wallClock, s.streamingAssetsPath);
  server.port = s.gameServerPort;
  server.SaveFolder = "";
  server.UseStreamingAssetsPath = false;
  server.bufferSize = 16;
  server.controller = &host;
}

}  // namespace quillfen
