#pragma once
// What the platform reports about the installed app, the device and its screen,
// and the system browser that opens an address.

#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace quillfen {

struct ApplicationInfo {
  std::string identifier;  // package identifier
  std::string productName;
  std::string version;
  std::string persistentDataPath;  // the app's own data folder
};

struct DeviceInfo {
  std::string uniqueIdentifier;  // stable across runs
  std::string model;
  std::string name;
  std::string operatingSystem;
};

struct ScreenInfo {
  int width = 0;  // pixels
  int height = 0;
  double dpi = 0;
};

class AppInfoProvider {
 public:
  virtual ~AppInfoProvider() = default;
  virtual ApplicationInfo Application() const = 0;
  virtual DeviceInfo Device() const = 0;
  // Read anew on every call: the screen may rotate.
  virtual ScreenInfo Screen() const = 0;
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void OpenURL(const std::string& url) = 0;
};

// The addresses a URL opener opens: http and https, with something after the scheme.
inline bool IsWebAddress(std::string_view url) {
  const auto startsWith = [&](std::string_view prefix) {
    return url.size() > prefix.size() &&
           EqualsIgnoringAsciiCase(url.substr(0, prefix.size()), prefix);
  };
  return startsWith("http://") || startsWith("https://");
}

}  // namespace quillfen
