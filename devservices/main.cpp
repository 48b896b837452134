// quillfen-devservices: the local stand-ins for the services the app talks to, listening on
// the ports that the app's configuration file names. Runs until SIGINT or SIGTERM.

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_service.h"
#include "account_settings.h"
#include "backends/cli11/command_line.h"
#include "backends/desktop/desktop_app_info.h"
#include "backends/desktop/owner_only.h"
#include "backends/desktop/system_clocks.h"
#include "collector/collector.h"
#include "devservices_config.h"
#include "platform/log.h"
#include "server/http_server.h"
#include "server/router.h"

namespace {

struct Options {
  std::string configPath = "config/development.json";
  std::optional<std::string> dataDir;
  std::optional<std::string> appDataDir;
  std::optional<int> collectorPort;
  std::optional<int> accountPort;
};

// Sets `port` from the option's value, which must be a port number.
std::function<void(const std::string&)> PortInto(std::optional<int>& port,
                                                 const std::string& option) {
  return [&port, option](const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) > 65535) {
      throw quillfen::backends::BadValue(option + " needs a port number from 0 to 65535");
    }
    port = std::stoi(text);
  };
}

// Returns nothing when the program should exit with `exitCode`.
std::optional<Options> ParseOptions(int argc, char** argv, int& exitCode) {
  Options options;
  CLI::App app(
      "Runs the local stand-in services on the addresses that the app's configuration\n"
      "file names, until Ctrl-C: the analytics collector, and the account service when\n"
      "the file has a devservices.account section.",
      "quillfen-devservices");
  quillfen::backends::ShapeCommandLine(app);
  app.add_option("--config", options.configPath,
                 "the app's configuration file (default: config/development.json)")
      ->type_name("FILE");
  app.add_option_function<std::string>(
         "--data-dir", [&options](const std::string& folder) { options.dataDir = folder; },
         "where the services keep what they store\n"
         "(default: ~/.local/share/quillfen-devservices)")
      ->type_name("DIR");
  app.add_option_function<std::string>(
         "--app-data-dir", [&options](const std::string& folder) { options.appDataDir = folder; },
         "the app's data folder, as the app's --data-dir, where the\n"
         "companion's refresh token is handed over (default: the\n"
         "folder the app takes with the same configuration file)")
      ->type_name("DIR");
  app.add_option_function<std::string>(
         "--collector-port", PortInto(options.collectorPort, "--collector-port"),
         "listen for analytics batches on port N instead (0: any free port)")
      ->type_name("N");
  app.add_option_function<std::string>("--account-port",
                                       PortInto(options.accountPort, "--account-port"),
                                       "listen as the account service on port N instead")
      ->type_name("N");
  if (const auto code = quillfen::backends::ParseCommandLine(app, argc, argv)) {
    exitCode = *code;
    return std::nullopt;
  }
  return options;
}

// The services' lines on stdout, whole even when several connection threads write at once.
class StdoutLog : public quillfen::Log {
 public:
  void Write(quillfen::LogLevel level, std::string_view message) override {
    const std::lock_guard lock(mutex_);
    std::cout << "quillfen-devservices: " << quillfen::LogLevelName(level) << " " << message
              << std::endl;
  }

 private:
  std::mutex mutex_;
};

// The account stand-in on every address its settings name; --account-port moves the address
// of the API, and every other address on the same port, to that port.
struct AccountStandIn {
  std::unique_ptr<quillfen::devservices::AccountService> service;
  quillfen::devservices::Router routes{quillfen::devservices::AccountService::Refusal};
  std::vector<std::unique_ptr<quillfen::devservices::HttpServer>> servers;
};

std::unique_ptr<AccountStandIn> StartAccountStandIn(const Options& options,
                                                    const std::filesystem::path& dataDir,
                                                    quillfen::Log& log,
                                                    const quillfen::WallClock& clock) {
  using namespace quillfen::devservices;
  AccountStandInConfig config = LoadAccountStandInConfig(
      options.configPath,
      {.dataFolder = (dataDir / "account").string(), .appDataFolder = options.appDataDir});
  if (options.accountPort) config.listen = WithApiPort(config.listen, *options.accountPort);
  const std::string apiPath = config.settings.apiPath;
  const std::string ssoPath = config.settings.ssoPath;
  auto standIn = std::make_unique<AccountStandIn>();
  standIn->service = std::make_unique<AccountService>(std::move(config.settings), log, clock);
  standIn->service->AddRoutes(standIn->routes);
  for (const ListenAddress& address : config.listen) {
    standIn->servers.push_back(std::make_unique<HttpServer>(
        HttpServerOptions{.address = address.host,
                          .port = address.port,
                          .maxBodyBytes = AccountService::kMaxBodyBytes,
                          .refusal = AccountService::Refusal},
        standIn->routes.Handler()));
  }
  // Tests read the port from the first line. The API's address comes first.
  const std::string base = standIn->servers.front()->BaseUrl();
  std::cout << "quillfen-devservices: account service on " << base << "/ (tokens at " << base
            << apiPath << "auth/v1/token, sign-in at " << base << ssoPath
            << "authorize); Ctrl-C stops it" << std::endl;
  for (std::size_t i = 1; i < standIn->servers.size(); ++i) {
    std::cout << "quillfen-devservices: account service also on " << standIn->servers[i]->BaseUrl()
              << "/" << std::endl;
  }
  return standIn;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillfen::devservices;
  int exitCode = 0;
  const std::optional<Options> options = ParseOptions(argc, argv, exitCode);
  if (!options) return exitCode;

  // Blocked before any thread starts, so that every thread inherits the mask and the signals
  // reach only the sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A reader of our output that went away must not end the services.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    DevservicesConfig config = LoadDevservicesConfig(options->configPath);
    if (options->collectorPort) config.collectorPort = *options->collectorPort;
    const std::filesystem::path dataDir =
        options->dataDir ? std::filesystem::path(*options->dataDir)
                         : quillfen::backends::DefaultDataFolder("quillfen-devservices");
    // The stores hold members, signing keys, tokens and what the app reported: the owner's
    // alone, whatever the umask.
    quillfen::backends::CreateOwnerOnlyFolders(dataDir);
    StdoutLog log;
    const quillfen::backends::SystemWallClock wallClock;

    // Each service has its own port, router and server; the routers outlive their servers.
    Collector collector({.writeKey = config.writeKey, .batchPath = config.batchPath}, dataDir,
                        wallClock);
    Router collectorRoutes;
    collector.AddRoutes(collectorRoutes);
    HttpServer collectorServer({.port = config.collectorPort, .maxBodyBytes = 4 * 1024 * 1024},
                               collectorRoutes.Handler());
    // Tests read the port from this line.
    std::cout << "quillfen-devservices: analytics collector on " << collectorServer.BaseUrl()
              << "/ (batches to " << collectorServer.BaseUrl() << config.batchPath
              << "); Ctrl-C stops it" << std::endl;

    std::unique_ptr<AccountStandIn> account;
    if (config.accountStandIn) {
      account = StartAccountStandIn(*options, dataDir, log, wallClock);
    } else {
      std::cout << "quillfen-devservices: no account service (" << options->configPath
                << " has no devservices.account section)" << std::endl;
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::cout << "quillfen-devservices: stopping" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "quillfen-devservices: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
