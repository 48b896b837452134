/*
 * Turns the JSON configuration file into the few settings the collector needs.
 * LoadDevservicesConfig reads and parses the text, then fetches required settings through
 * TextSetting, with PortSetting passing the endpoint on to ParseHttpUrl. Address errors start as
 * std::invalid_argument and are rethrown as DevservicesConfigError with the setting and file
 * added.
 */
#include "devservices_config.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace quillfen::devservices {
namespace {

// Exactly this many bytes is still accepted.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

std::string TextSetting(const nlohmann::json& root, const std::string& section,
                        const std::string& member, const std::string& path) {
  const std::string name = section + "." + member;
  // The checks run from the outside in, because indexing a const JSON object with an absent key is
  // undefined. A section that is not an object is reported as a missing setting.
  if (!root.contains(section) || !root[section].is_object() || !root[section].contains(member)) {
    throw DevservicesConfigError("Setting \"" + name + "\" is missing in " + path);
  }
  const auto& value = root[section][member];
  if (!value.is_string())
    throw DevservicesConfigError("Setting \"" + name + "\" must be text in " + path);
  return value.get<std::string>();
}

int PortSetting(const nlohmann::json& root, const std::string& section, const std::string& member,
                const std::string& path, std::string* urlPath = nullptr) {
  // Only address errors are caught here. A missing or non-text setting already throws
  // DevservicesConfigError, a runtime_error, which passes through unchanged.
  try {
    HttpUrlParts parts = ParseHttpUrl(TextSetting(root, section, member, path));
    if (urlPath) *urlPath = parts.path;
    return parts.port;
  } catch (const std::invalid_argument& e) {
    throw DevservicesConfigError("Setting \"" + section + "." + member + "\" in " + path + ": " +
                                 e.what());
  }
}

}  // namespace

HttpUrlParts ParseHttpUrl(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) throw std::invalid_argument("not an http:// address");
  const std::string rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  HttpUrlParts parts;
  parts.path = slash == std::string::npos ? "/" : rest.substr(slash);
  const auto colon = authority.rfind(':');
  parts.host = authority.substr(0, colon);
  if (parts.host.empty()) throw std::invalid_argument("the address names no host");
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    // The order matters: at most five characters, all digits, means std::stoi can neither overflow
    // nor fail. 99999 gets as far as the range check and is refused there.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
      throw std::invalid_argument("the port is not a number from 0 to 65535");
    }
    parts.port = std::stoi(port);
  }
  return parts;
}

DevservicesConfig LoadDevservicesConfig(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw DevservicesConfigError("Cannot read the configuration file " + path);
  std::ostringstream text;
  text << file.rdbuf();
  if (text.str().size() > kMaxConfigBytes) {
    throw DevservicesConfigError("The configuration file " + path + " is larger than 1 MB");
  }
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::parse_error& e) {
    // The byte position only: the text may hold secrets.
    throw DevservicesConfigError("The configuration file " + path + " is not JSON (at byte " +
                                 std::to_string(e.byte) + ")");
  }
  DevservicesConfig config;
  config.collectorPort = PortSetting(root, "analytics", "endpoint", path, &config.batchPath);
  config.writeKey = TextSetting(root, "analytics", "writeKey", path);
  // Optional, so absence or a wrong type gives false instead of an error. Each check guards the
  // next: indexing this non-const root with an absent key would insert it.
  config.accountStandIn = root.contains("devservices") && root["devservices"].is_object() &&
                          root["devservices"].contains("account") &&
                          root["devservices"]["account"].is_object();
  return config;
}

}  // namespace quillfen::devservices
