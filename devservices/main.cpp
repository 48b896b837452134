// quillfen-devservices: the local stand-ins for the services the app talks to, listening on
// the ports that the app's configuration file names. Runs until SIGINT or SIGTERM.

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collector/collector.h"
#include "devservices_config.h"
#include "server/http_server.h"
#include "server/router.h"

namespace {

constexpr const char* kUsage =
    "Usage: quillfen-devservices [--config FILE] [--data-dir DIR] [--collector-port N]\n"
    "                            [--account-port N]\n"
    "\n"
    "Runs the local stand-in services on the addresses that the app's configuration\n"
    "file names, until Ctrl-C.\n"
    "\n"
    "  --config FILE         the app's configuration file (default: config/development.json)\n"
    "  --data-dir DIR        where the services keep what they store (default: devservices-data)\n"
    "  --collector-port N    listen for analytics batches on port N instead (0: any free port)\n"
    "  --account-port N      listen as the account service on port N instead\n"
    "  --help                show this text\n";

struct Options {
  std::string configPath = "config/development.json";
  std::string dataDir = "devservices-data";
  std::optional<int> collectorPort;
  std::optional<int> accountPort;
};

int PortValue(const std::string& option, const std::string& text) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) > 65535) {
    throw std::invalid_argument(option + " needs a port number from 0 to 65535");
  }
  return std::stoi(text);
}

// Returns nothing when the program should exit with `exitCode`.
std::optional<Options> ParseOptions(int argc, char** argv, int& exitCode) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      exitCode = 0;
      return std::nullopt;
    }
    const bool known = arg == "--config" || arg == "--data-dir" || arg == "--collector-port" ||
                       arg == "--account-port";
    if (!known || i + 1 >= argc) {
      std::cerr << "quillfen-devservices: "
                << (known ? arg + " needs a value" : "unknown option " + arg) << "\n\n"
                << kUsage;
      exitCode = 2;
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (arg == "--config") options.configPath = value;
    if (arg == "--data-dir") options.dataDir = value;
    if (arg == "--collector-port") options.collectorPort = PortValue(arg, value);
    if (arg == "--account-port") options.accountPort = PortValue(arg, value);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillfen::devservices;
  int exitCode = 0;
  std::optional<Options> options;
  try {
    options = ParseOptions(argc, argv, exitCode);
  } catch (const std::exception& e) {
    std::cerr << "quillfen-devservices: " << e.what() << "\n";
    return 2;
  }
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
    if (options->accountPort) config.accountPort = *options->accountPort;
    std::filesystem::create_directories(options->dataDir);

    // Each service has its own port, router and server; the routers outlive their servers.
    Collector collector({.writeKey = config.writeKey, .batchPath = config.batchPath},
                        options->dataDir);
    Router collectorRoutes;
    collector.AddRoutes(collectorRoutes);
    HttpServer collectorServer({.port = config.collectorPort, .maxBodyBytes = 4 * 1024 * 1024},
                               collectorRoutes.Handler());
    // Tests read the port from this line.
    std::cout << "quillfen-devservices: analytics collector on " << collectorServer.BaseUrl()
              << "/ (batches to " << collectorServer.BaseUrl() << config.batchPath
              << "); Ctrl-C stops it" << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::cout << "quillfen-devservices: stopping" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "quillfen-devservices: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
