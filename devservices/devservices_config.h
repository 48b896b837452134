#pragma once
// What the analytics collector takes from the app's own configuration file, so that it listens
// where the app looks for it: the port and path of the analytics endpoint and the write key;
// and whether the file configures the account stand-in (its own settings: account_settings.h).
//   DevservicesConfig config = LoadDevservicesConfig("config/development.json");

#include <stdexcept>
#include <string>

namespace quillfen::devservices {

class DevservicesConfigError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DevservicesConfig {
  int collectorPort = 8462;             // of "analytics.endpoint"
  std::string batchPath = "/v1/batch";  // path of "analytics.endpoint"
  std::string writeKey;                 // "analytics.writeKey"; secret, never printed
  bool accountStandIn = false;          // the file has a "devservices.account" section
};

// Throws DevservicesConfigError naming the file and the setting.
DevservicesConfig LoadDevservicesConfig(const std::string& path);

struct HttpUrlParts {
  std::string host;
  int port = 80;
  std::string path = "/";
};
// Only "http://host[:port][/path]"; throws std::invalid_argument for anything else.
HttpUrlParts ParseHttpUrl(const std::string& url);

}  // namespace quillfen::devservices
