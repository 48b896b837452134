#include "gamehost/quillfen.h"

#include "account/mistlark_api.h"
#include "analytics/segment_api.h"
#include "engine/engine.h"
#include "engine/scene_object.h"

namespace quillfen {

Quillfen::Quillfen(PackageReader& package, PreferencesStore& preferences, UrlOpener& browser,
                   const AppInfoProvider& appInfo, Log& log)
    : package_(package),
      preferences_(preferences),
      browser_(browser),
      appInfo_(appInfo),
      log_(log) {}

const ControllerMethodTable& Quillfen::Methods() const {
  static const ControllerMethodTable table{
      Method("logout", &Quillfen::logout, {}),
      Method("deleteaccount", &Quillfen::deleteaccount, {}),
      Method("gamecompleted", &Quillfen::gamecompleted, {}),
  };
  return table;
}

void Quillfen::OnCreated() { package_.Initialise(); }

void Quillfen::OnStarted() {
  localHttpServer = object().GetComponent<LocalHTTPServer>();
  // The scene puts the server beside the host; a scene without one cannot serve the game.
  if (!localHttpServer) throw std::logic_error("Quillfen needs a LocalHTTPServer on its object");
  localHttpServer->StartServer();
  if (auto* analytics = SegmentAPI::Instance()) {
    analytics->Screen(Actions::GameOnboarding);
  } else {
    log_.Warning("No analytics facade: the game onboarding screen is not reported");
  }
  StartGame();
}

void Quillfen::StartGame() {
  const std::string address = std::string(kGameAddress) + std::string(kGameQuery);
  webView->SetJavaScriptCanOpenWindowsAutomatically(true);
  WebViewSettings settings;
  settings.allowFileAccess = true;
  settings.showSpinnerWhileLoading = true;
  settings.acceptThirdPartyCookies = true;
  settings.allowFileAccessFromFileURLs = true;
  settings.supportMultipleWindows = true;
  settings.javaScriptCanOpenWindows = true;
  webView->ApplySettings(settings);
  const ScreenInfo screen = appInfo_.Screen();
  webView->SetFrame({0, 0, screen.width, screen.height});
  webView->Load(address, ShouldEncode::Yes);
  webView->Show();
  webView->AddShouldCloseHandler(this, &Quillfen::PreventClosing);
}

bool Quillfen::PreventClosing(WebViewComponent&) { return false; }

void Quillfen::logout() {
  MistlarkAPI::ClearPrefs(preferences_);
  engine().LoadScene(0);
}

void Quillfen::deleteaccount() {
  shouldRestart = true;
  browser_.OpenURL(ACCOUNTDELETIONURL);
}

void Quillfen::gamecompleted() {
  if (auto* analytics = SegmentAPI::Instance()) {
    analytics->Track(Actions::GameCompleted);
  } else {
    log_.Warning("No analytics facade: the game completion is not reported");
  }
}

void Quillfen::OnFocusChanged(bool) {
  if (shouldRestart) StartGame();
  shouldRestart = false;
}

}  // namespace quillfen
