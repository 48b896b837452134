#pragma once
// The game host: starts the local server, opens the game full screen in the web view
// and answers the game page's callbacks (/logout, /deleteaccount, /gamecompleted).
//   auto& host = object.AddComponent<Quillfen>(package, preferences, browser, appInfo, log);
//   host.webView = &view; host.ACCOUNTDELETIONURL = config.accountDeletionUrl;

#include <functional>
#include <string>

#include "engine/component.h"
#include "engine/ui.h"
#include "engine/web_components.h"
#include "gamehost/controller_methods.h"
#include "gamehost/local_http_server.h"
#include "platform/app_info.h"
#include "platform/log.h"
#include "platform/package_reader.h"
#include "platform/preferences.h"

namespace quillfen {

class Quillfen : public Component, public MethodController {
 public:
  static constexpr std::string_view kGameAddress = "http://127.0.0.1:13579/index.html";
  static constexpr std::string_view kGameQuery = "?platform=android";

  Quillfen(PackageReader& package, PreferencesStore& preferences, UrlOpener& browser,
           const AppInfoProvider& appInfo, Log& log);

  bool shouldRestart = false;
  WebViewComponent* webView = nullptr;  // set in the scene
  LocalHTTPServer* localHttpServer = nullptr;
  std::string ACCOUNTDELETIONURL;
  // Set in the scene: the line that says why the game cannot be shown, hidden until then, and
  // who else must know (the desktop host ends then); either may be left unset.
  Text* errorText = nullptr;
  std::function<void(const std::string& message)> onServerFailed;

  // The game page's callbacks. They run on the main thread: the server's dispatch
  // queues them there and waits.
  void logout();
  void deleteaccount();
  void gamecompleted();

  const ControllerMethodTable& Methods() const override;

 protected:
  void OnCreated() override;
  void OnStarted() override;
  void OnFocusChanged(bool hasFocus) override;

 private:
  void StartGame();
  // The server could not take its port: the game's address may be another program's.
  void ServerFailed();
  bool PreventClosing(WebViewComponent& view);

  PackageReader& package_;
  PreferencesStore& preferences_;
  UrlOpener& browser_;
  const AppInfoProvider& appInfo_;
  Log& log_;
};

}  // namespace quillfen
