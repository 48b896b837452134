#pragma once
// Application, device and screen information on a Linux desktop. The product
// identity comes from the build through the host; the rest is read once here.
//   backends::DesktopAppInfo info({.identifier = "com.quillfen.app", .productName = "Quillfen",
//   .version = QUILLFEN_VERSION});

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/app_info.h"

namespace quillfen::backends {

// $XDG_DATA_HOME/<folderName> when XDG_DATA_HOME is an absolute path, else
// ~/.local/share/<folderName>. Not created.
std::filesystem::path DefaultDataFolder(std::string_view folderName = "quillfen");

struct DesktopAppSettings {
  std::string identifier{};
  std::string productName{};
  std::string version{};
  std::filesystem::path dataFolder{};  // empty: DefaultDataFolder()
  ScreenInfo screen{.width = 1080, .height = 1920, .dpi = 420};
};

class DesktopAppInfo : public AppInfoProvider {
 public:
  // Creates the data folder and, on first use, the device id inside it;
  // throws IoError naming the path when either fails.
  explicit DesktopAppInfo(DesktopAppSettings settings);

  ApplicationInfo Application() const override { return application_; }
  DeviceInfo Device() const override { return device_; }
  // Why the device id holds for this run only (a full or read-only disk), or empty when it is
  // stored.
  const std::string& DeviceIdKeptInMemory() const { return deviceIdKeptInMemory_; }
  ScreenInfo Screen() const override;
  // For the host when its window changes size.
  void SetScreen(ScreenInfo screen);

 private:
  ApplicationInfo application_;
  DeviceInfo device_;
  std::string deviceIdKeptInMemory_;
  mutable std::mutex screenMutex_;
  ScreenInfo screen_;
};

}  // namespace quillfen::backends
