#pragma once
// The account stand-in's settings, from the same configuration file the app's host reads:
// the account service's and pages' addresses, the OAuth client, where the app keeps its data
// (the companion's token file lies there), and the stand-in's own "devservices" section.
//   AccountStandInConfig config = LoadAccountStandInConfig("config/development.json", {});

#include <optional>
#include <string>
#include <vector>

#include "account_service.h"

namespace quillfen::devservices {

struct ListenAddress {
  std::string host;
  int port = 0;
  bool operator==(const ListenAddress&) const = default;
};

struct AccountStandInConfig {
  AccountServiceSettings settings;
  // Every distinct host and port of the configured addresses, in order of first mention.
  std::vector<ListenAddress> listen;
};

struct AccountStandInOverrides {
  std::optional<std::string> dataFolder;     // the stand-in's own
  std::optional<std::string> appDataFolder;  // the app's, as the host's --data-dir
  std::optional<bool> companionSignedIn;
};

// Throws std::runtime_error naming the setting and the file.
AccountStandInConfig LoadAccountStandInConfig(const std::string& path,
                                              const AccountStandInOverrides& overrides);

}  // namespace quillfen::devservices
