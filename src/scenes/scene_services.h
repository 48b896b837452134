#pragma once
// What the scene builders hand to the components they create: the platform
// interfaces and the deployment settings. The host fills it with the real backends,
// tests with fakes.

#include <functional>
#include <string>

#include "config/configuration.h"
#include "platform/analytics_client.h"
#include "platform/app_info.h"
#include "platform/clocks.h"
#include "platform/crypto.h"
#include "platform/culture.h"
#include "platform/folder_reader.h"
#include "platform/http_listener.h"
#include "platform/http_request.h"
#include "platform/java_bridge.h"
#include "platform/log.h"
#include "platform/package_reader.h"
#include "platform/preferences.h"
#include "platform/web_view.h"

namespace quillfen {

struct SceneServices {
  Log& log;
  HttpRequestFacility& http;
  PreferencesStore& preferences;
  const AppInfoProvider& appInfo;
  UrlOpener& browser;
  WebViewPlatform& webViews;
  AnalyticsClientFactory& analytics;
  const Culture& culture;
  PackageReader& package;
  FolderReader& folders;  // a build whose web files lie in a folder
  HttpListenerFactory& listeners;
  const WallClock& wallClock;
  DemoAppConfig& appConfig;  // lives for the process
  bool analyticsEnabled = true;
  std::string accountDeletionUrl;
  // The platform's absolute path of the packaged streaming-assets folder.
  std::string streamingAssetsPath;
  // The game's server port; tests choose 0 for a free one.
  int gameServerPort = 13579;
  // Told when the game's server cannot take its port, so the game cannot be shown; the
  // desktop host ends then. May be left empty.
  std::function<void(const std::string& message)> onGameServerFailed{};
  // The login scene's: the session cache's cipher and the legal pages.
  Crypto* crypto = nullptr;
  JavaBridge* javaBridge = nullptr;
  std::string termsOfServiceUrl{};
  std::string privacyPolicyUrl{};
};

}  // namespace quillfen
