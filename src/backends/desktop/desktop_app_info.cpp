/*
 * Chooses the per-user data folder from the environment and fills in the application and device
 * records once, in the constructor. The folder has to exist before the device id is loaded,
 * because the id is kept in a file inside it. The two records are not changed after that and are
 * read without a lock, while the screen can be replaced at run time and is copied in and out under
 * a mutex.
 */
#include "backends/desktop/desktop_app_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "backends/desktop/desktop_system_info.h"
#include "backends/desktop/owner_only.h"
#include "platform/errors.h"

namespace quillfen::backends {

std::filesystem::path DefaultDataFolder(std::string_view folderName) {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
    return std::filesystem::path(xdg) / folderName;
  const char* home = std::getenv("HOME");
  if (!home || home[0] == '\0') {
    // The entry lives in storage that the C library may overwrite on a later lookup, so home only
    // borrows from it until the path is built below.
    const passwd* entry = ::getpwuid(::getuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  if (!home || home[0] == '\0')
    throw std::runtime_error("Cannot find the home folder for the app's data (HOME is not set)");
  return std::filesystem::path(home) / ".local" / "share" / folderName;
}

DesktopAppInfo::DesktopAppInfo(DesktopAppSettings settings) : screen_(settings.screen) {
  const std::filesystem::path folder =
      settings.dataFolder.empty() ? DefaultDataFolder() : settings.dataFolder;
  try {
    CreateOwnerOnlyFolders(folder);
  } catch (const std::exception& e) {
    throw IoError("Cannot create the data folder " + folder.string() + ": " + e.what());
  }
  application_ = {
      .identifier = std::move(settings.identifier),
      .productName = std::move(settings.productName),
      .version = std::move(settings.version),
      .persistentDataPath = folder.string(),
  };
  // This stands outside the try above, so an IoError about the device id keeps its own text
  // instead of being reported as a folder that could not be created.
  device_ = {
      .uniqueIdentifier =
          desktop::LoadOrCreateDeviceId(folder / "device-id", &deviceIdKeptInMemory_),
      .model = desktop::DeviceModel(),
      .name = desktop::HostName(),
      .operatingSystem = desktop::OperatingSystemName(),
  };
}

ScreenInfo DesktopAppInfo::Screen() const {
  std::lock_guard lock(screenMutex_);
  return screen_;
}

void DesktopAppInfo::SetScreen(ScreenInfo screen) {
  std::lock_guard lock(screenMutex_);
  screen_ = screen;
}

}  // namespace quillfen::backends
