/*
 * Turns the host's configuration file into the settings and listen addresses of the local account
 * service. The file is read twice: by LoadHostConfig for what the app itself uses, then as plain
 * JSON for the devservices values. Split takes each address apart; the paths become routes, and
 * the distinct host and port pairs become listeners. Overrides win over the file, and WithApiPort
 * can move the finished listeners to another port. Bad values found here are thrown as ConfigError
 * naming the setting and the file.
 */
#include "account_settings.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "backends/desktop/desktop_app_info.h"
#include "config/host_config.h"
#include "platform/json.h"

namespace quillfen::devservices {
namespace {

struct Address {
  std::string host;
  int port;
  std::string path;
};

// http://host[:port]/path; the stand-ins speak plain HTTP on loopback only.
Address Split(const std::string& setting, const std::string& url, const std::string& file) {
  // Always throws; the Address return type only lets callers write `return fail(...)`.
  auto fail = [&](const std::string& problem) -> Address {
    throw ConfigError("Setting \"" + setting + "\" " + problem + " in " + file);
  };
  const std::string scheme = "http://";
  if (!url.starts_with(scheme)) return fail("must be an http:// address for the stand-in");
  const std::size_t slash = url.find('/', scheme.size());
  const std::string authority = url.substr(scheme.size(), slash - scheme.size());
  Address address{authority, 80, slash == std::string::npos ? "/" : url.substr(slash)};
  if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    address.host = authority.substr(0, colon);
    try {
      address.port = std::stoi(authority.substr(colon + 1));
    } catch (const std::exception&) {
      return fail("has no valid port");
    }
  }
  if (address.host.empty() || address.port <= 0 || address.port > 65535) {
    return fail("has no valid host and port");
  }
  return address;
}

// Walks one object per dotted part: "a.b" looks up "a", then "b" inside it. A missing part or a
// non-object on the way gives null. The result points into `root`, which must outlive it.
const JsonValue* SettingAt(const JsonValue& root, const std::string& dotted) {
  const JsonValue* value = &root;
  std::size_t start = 0;
  while (value != nullptr) {
    if (!value->IsObject()) return nullptr;
    const std::size_t dot = dotted.find('.', start);
    value = value->Find(dotted.substr(start, dot - start));
    if (dot == std::string::npos) return value;
    start = dot + 1;
  }
  return nullptr;
}

}  // namespace

// Takes the first entry's port as the API's and moves every entry that shares it. Moving 8461 to
// 8500 turns ports {8461, 9000} into {8500, 9000}; on one host, {8461, 8500} shrinks to a single
// entry.
std::vector<ListenAddress> WithApiPort(const std::vector<ListenAddress>& listen, int port) {
  std::vector<ListenAddress> moved;
  if (listen.empty()) return moved;
  const int apiPort = listen.front().port;
  for (ListenAddress address : listen) {
    if (address.port == apiPort) address.port = port;
    if (std::find(moved.begin(), moved.end(), address) == moved.end()) moved.push_back(address);
  }
  return moved;
}

AccountStandInConfig LoadAccountStandInConfig(const std::string& path,
                                              const AccountStandInOverrides& overrides) {
  const HostConfig host = LoadHostConfig(path);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const JsonValue root = ParseJson(text.str());
  auto text_setting = [&](const std::string& setting) -> std::string {
    const JsonValue* value = SettingAt(root, setting);
    if (value == nullptr || !value->IsString() || value->AsString().empty()) {
      throw ConfigError("Setting \"" + setting + "\" must be non-empty text in " + path);
    }
    return value->AsString();
  };

  AccountStandInConfig config;
  AccountServiceSettings& s = config.settings;
  const Address api = Split("account.apiUri", host.apiUri, path);
  const Address sso = Split("account.ssoUri", host.ssoUri, path);
  const Address terms = Split("pages.termsOfService", host.termsOfServiceUrl, path);
  const Address privacy = Split("pages.privacyPolicy", host.privacyPolicyUrl, path);
  const Address deletion = Split("pages.accountDeletion", host.accountDeletionUrl, path);
  s.apiPath = api.path;
  s.ssoPath = sso.path;
  s.termsPath = terms.path;
  s.privacyPath = privacy.path;
  s.deletionPath = deletion.path;
  // The API address must stay first, because WithApiPort reads its port from the front of the
  // list.
  for (const Address* a : {&api, &sso, &terms, &privacy, &deletion}) {
    const ListenAddress listen{a->host, a->port};
    if (std::find(config.listen.begin(), config.listen.end(), listen) == config.listen.end()) {
      config.listen.push_back(listen);
    }
  }
  s.clientId = host.clientId;
  s.developmentEmail = text_setting("devservices.account.developmentMember.email");
  s.developmentPassword = text_setting("devservices.account.developmentMember.password");

  s.dataFolder = overrides.dataFolder
                     ? std::filesystem::path(*overrides.dataFolder)
                     : backends::DefaultDataFolder("quillfen-devservices") / "account";

  // The app's data folder, resolved as the host resolves it, holds the companion's token.
  std::string appFolder = overrides.appDataFolder.value_or(host.dataFolder);
  const std::filesystem::path appData =
      appFolder.empty() ? backends::DefaultDataFolder() : std::filesystem::path(appFolder);
  s.companionTokenFile = appData / host.companionTokenFile;

  if (const JsonValue* signedIn = SettingAt(root, "devservices.account.companionSignedIn")) {
    if (!signedIn->IsBool()) {
      throw ConfigError(
          "Setting \"devservices.account.companionSignedIn\" must be true or false in " + path);
    }
    s.companionSignedIn = signedIn->AsBool();
  }
  // Applied last so that it wins, though a value of the wrong type in the file has already been
  // refused.
  if (overrides.companionSignedIn) s.companionSignedIn = *overrides.companionSignedIn;
  return config;
}

}  // namespace quillfen::devservices
