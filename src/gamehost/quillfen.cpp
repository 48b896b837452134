/*
 * Ties the game scene to its local server and web view. At the start it brings up the server,
 * reports the screen to analytics and then loads the game's page, whose requests come back through
 * the table in Methods(). If the server cannot listen, the page is never loaded, and the failure
 * is logged, shown, reported and passed to a callback instead. Account deletion goes on in the
 * browser; shouldRestart carries that over to the next focus change, which loads the page again.
 */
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
  // Shared by all instances, since the entries hold member pointers and no object. The names are
  // what a request's path selects, so "/logout" calls logout.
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
  // The web view only ever loads a page that this server serves: a server that cannot take
  // its port leaves the game's address to whoever holds it. The server has logged why.
  try {
    localHttpServer->StartServer();
  } catch (const std::exception&) {
    ServerFailed();
    return;
  }
  // Analytics is optional here: without it a warning is logged and the game starts all the same.
  if (auto* analytics = SegmentAPI::Instance()) {
    analytics->Screen(Actions::GameOnboarding);
  } else {
    log_.Warning("No analytics facade: the game onboarding screen is not reported");
  }
  StartGame();
}

// Runs at the first start and again after an account deletion, so it sets up the web view in full
// each time. It expects the server to be listening already.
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

void Quillfen::ServerFailed() {
  const std::string message =
      "The game cannot be shown: its server could not listen on 127.0.0.1:" +
      std::to_string(localHttpServer->port) + " (another program may be using the port)";
  log_.Error(message);
  // The message is set before the object is activated, so the text never appears with older
  // contents. A scene without an error text skips this.
  if (errorText != nullptr) {
    errorText->text = message;
    errorText->object().SetActive(true);
  }
  if (auto* analytics = SegmentAPI::Instance()) {
    const auto& keys = analytics->MetaDataKeys();
    analytics->Screen(Actions::Error);
    // As a failed request reports itself; no account is known in this scene, and no response
    // code came.
    JsonObject properties;
    properties.Add(keys.at(MetaDataKeyNames::UserName), "NA");
    properties.Add(keys.at(MetaDataKeyNames::GameName), appInfo_.Application().productName);
    properties.Add(keys.at(MetaDataKeyNames::ErrorId), -1);
    analytics->Track(Actions::ApplicationErrored, properties);
  }
  // Called last, when the message has been logged, shown and reported; an unset callback is
  // skipped.
  if (onServerFailed) onServerFailed(message);
}

// Returning false refuses the request to close, so the game's view stays open.
bool Quillfen::PreventClosing(WebViewComponent&) { return false; }

void Quillfen::logout() {
  // Cleared before scene 0 is loaded, so that scene does not find the old preferences.
  MistlarkAPI::ClearPrefs(preferences_);
  engine().LoadScene(0);
}

void Quillfen::deleteaccount() {
  // Set before the browser opens, because opening it can itself change the focus and so bring on
  // OnFocusChanged.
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
  // The direction of the change is not looked at: the first one after deleteaccount, loss or gain,
  // loads the page again. Clearing the flag makes later changes do nothing.
  if (shouldRestart) StartGame();
  shouldRestart = false;
}

}  // namespace quillfen
