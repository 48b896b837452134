#include "host/host_services.h"

#include <filesystem>

#include "backends/curl/curl_http.h"
#include "backends/desktop/desktop_app_info.h"
#include "backends/desktop/desktop_log.h"
#include "backends/desktop/xdg_url_opener.h"
#include "backends/sqlite/sqlite_preferences.h"

namespace quillfen {

struct HostServices::Backends {
  explicit Backends(const HostConfig& c)
      : config(c),
        dataFolder(c.dataFolder.empty() ? backends::DefaultDataFolder() : std::filesystem::path(c.dataFolder)),
        appInfo({.identifier = "com.quillfen.app",
                 .productName = "Quillfen",
                 .version = QUILLFEN_VERSION,
                 .dataFolder = dataFolder,
                 .screen = {.width = c.screenWidth, .height = c.screenHeight, .dpi = c.screenDpi}}),
        log(dataFolder / "logs"),
        preferences(dataFolder / "prefs.sqlite3") {}

  HostConfig config;
  std::filesystem::path dataFolder;
  backends::DesktopAppInfo appInfo;  // creates the data folder
  backends::DesktopLog log;
  backends::SqlitePreferences preferences;
  backends::CurlHttp http;
  backends::XdgUrlOpener urlOpener;
};

HostServices::HostServices(const HostConfig& config)
    : backends_(std::make_unique<Backends>(config)) {}

HostServices::~HostServices() = default;

Log& HostServices::log() { return backends_->log; }

const HostConfig& HostServices::config() const { return backends_->config; }

std::vector<std::string> RegisterScenes(Engine& engine, HostServices& services) {
  (void)engine;
  (void)services;
  return {};
}

}  // namespace quillfen
