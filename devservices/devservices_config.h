#pragma once
// What the stand-in services take from the app's own configuration file, so that they listen
// where the app looks for them: the ports of the account service and the analytics endpoint,
// the batch path and the write key.
//   DevservicesConfig config = LoadDevservicesConfig("config/development.json");

#include <stdexcept>
#include <string>

namespace quillfen::devservices {

class DevservicesConfigError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DevservicesConfig {
  int accountPort = 8461;               // of "account.apiUri"
  int collectorPort = 8462;             // of "analytics.endpoint"
  std::string batchPath = "/v1/batch";  // path of "analytics.endpoint"
  std::string writeKey;                 // "analytics.writeKey"; secret, never printed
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
