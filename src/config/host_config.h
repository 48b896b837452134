#pragma once
// The deployment settings of the desktop host, read from one JSON file; the stand-in services
// read the same file through it.
// A missing or malformed setting stops the host with a message that names the
// setting and the file; secrets are never put into such messages.
//   HostConfig config = LoadHostConfig("config/development.json");

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/companion_answer.h"

namespace quillfen {

class ConfigError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HostConfig {
  // The account service.
  std::string apiUri;  // base of every request, ends in "/"
  std::string ssoUri;  // base of the sign-in pages, ends in "/"
  std::string clientId;
  // The analytics service.
  bool analyticsEnabled = true;
  std::string analyticsWriteKey;
  std::string analyticsEndpoint;  // where batches are uploaded
  int analyticsFlushAt = 1;
  int analyticsFlushInterval = 10;
  std::string analyticsEventSource;
  // The most the queue of events not yet uploaded may take, on disk and in memory.
  long long analyticsMaxQueueBytes = 4 * 1024 * 1024;
  // The session cache's key (secret).
  std::string cacheKey;
  // Pages opened in the system's browser.
  std::string termsOfServiceUrl;
  std::string privacyPolicyUrl;
  std::string accountDeletionUrl;
  // The companion app's credentials provider, and what its Java stand-in answers: the
  // refresh token in the token file (relative: inside the data folder), or another road.
  std::string companionContentUri;
  CompanionAnswer companionAnswer = CompanionAnswer::Token;
  std::string companionTokenFile = "companion/refresh-token";
  std::string gameSceneName;
  // The desktop itself; empty for the platform's default.
  std::string dataFolder;
  std::string chromiumPath;
  // From the command line, not the file: Chromium's DevTools also on 127.0.0.1 at this port
  // (0: a free one, named in Chromium's log), for tests and debugging; -1: the pipe only.
  int devtoolsPort = -1;
  int screenWidth = 1080;
  int screenHeight = 1920;
  double screenDpi = 420;
};

// A larger file is refused unread.
inline constexpr std::size_t kMaxHostConfigBytes = 1024 * 1024;

// Throws ConfigError naming the file and, where it applies, the setting.
HostConfig LoadHostConfig(const std::string& path);
// The same from the file's text; `path` is the name that messages give the file.
HostConfig ParseHostConfig(std::string_view text, const std::string& path);

}  // namespace quillfen
