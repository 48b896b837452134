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
  // The stand-in's own; by default "account" in the platform's folder for quillfen-devservices.
  std::optional<std::string> dataFolder;
  // The app's, as the host's --data-dir; by default the folder the host itself takes with
  // the same file: "desktop.dataFolder", else the platform's data folder for quillfen.
  std::optional<std::string> appDataFolder;
  std::optional<bool> companionSignedIn{};
};

// The addresses with the API's port (the first address's) changed to `port`, on every address
// that shared it; an address that then repeats another is dropped.
std::vector<ListenAddress> WithApiPort(const std::vector<ListenAddress>& listen, int port);

// Throws ConfigError naming the setting and the file.
AccountStandInConfig LoadAccountStandInConfig(const std::string& path,
                                              const AccountStandInOverrides& overrides);

}  // namespace quillfen::devservices
