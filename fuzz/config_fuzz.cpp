// The configuration reader on any file text: a bad file is a ConfigError naming the file, and
// a file that loads gives settings that keep their promises, also once they are the app's
// configuration assets.

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/configuration.h"
#include "config/host_config.h"
#include "fuzz_check.h"

using namespace quillfen;
using quillfen::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = "fuzzed.json";
  HostConfig config;
  try {
    config = ParseHostConfig(quillfen::fuzz::AsText(data, size), path);
  } catch (const ConfigError& error) {
    Check(std::string_view(error.what()).find(path) != std::string_view::npos,
          "a configuration error names the file");
    return 0;
  }
  Check(config.apiUri.ends_with("/") && config.ssoUri.ends_with("/"), "base URIs end in /");
  Check(config.cacheKey.size() == 16, "the cache key has 16 digits");
  Check(!config.clientId.empty() && !config.gameSceneName.empty(), "required texts are set");

  DemoAppConfig app;
  app.mistlarkApiConfig.apiUri = config.apiUri;
  app.mistlarkApiConfig.ssoUri = config.ssoUri;
  app.mistlarkApiConfig.androidClientId = config.clientId;
  app.segmentApiConfig.writeKey = config.analyticsWriteKey;
  app.gameSceneName = config.gameSceneName;
  MistlarkAPIConfig& account = app.mistlarkApiConfig;
  Check(account.loginURL() == config.ssoUri + "authorize", "loginURL joins ssoUri and the path");
  Check(account.tokenURL() == config.apiUri + "auth/v1/token", "tokenURL joins apiUri and path");
  const std::string redirect = account.redirectURL();
  Check(redirect == "qxqx" + config.clientId + "://auth", "the redirect URI is derived");
  account.androidClientId += "x";
  Check(account.redirectURL() == redirect, "the redirect URI is derived once");
  return 0;
}
