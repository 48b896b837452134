// quillfen: the desktop host. Reads the configuration file, wires the real
// backends, registers the scenes and drives the frame loop in real time until
// Ctrl-C, SIGTERM or SIGHUP, which deliver app quit before a clean exit.

#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "backends/desktop/desktop_app_info.h"
#include "backends/desktop/owner_only.h"
#include "config/host_config.h"
#include "config/scene_names.h"
#include "engine/engine.h"
#include "engine/frame_driver.h"
#include "host/host_services.h"
#include "host/screen_presenter.h"

namespace {

std::atomic<bool> stopRequested = false;

extern "C" void RequestStop(int) { stopRequested.store(true); }

// From the start, so that a quit asked for while the host is still setting up (a closed
// terminal's SIGHUP included) also ends it cleanly, with its browser and profile.
void QuitOnSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

constexpr const char* kUsage =
    "Usage: quillfen [--config FILE] [--start-scene NAME] [--data-dir DIR] [--package FILE]\n"
    "                [--companion ANSWER] [--devtools-port PORT] [--screenshots DIR]\n"
    "                [--check-config]\n"
    "\n"
    "Runs the quillfen app on this desktop against the services that the\n"
    "configuration file names.\n"
    "\n"
    "  --config FILE       the configuration file (default: the development file\n"
    "                      built into this binary's source tree: " QUILLFEN_DEFAULT_CONFIG
    ")\n"
    "  --start-scene NAME  start in this scene instead of the first one\n"
    "  --data-dir DIR      keep the app's data (preferences, log, analytics queue)\n"
    "                      in DIR instead of the folder the configuration names\n"
    "  --package FILE      the app package holding the game (default: the one this\n"
    "                      build packed: " QUILLFEN_DEFAULT_PACKAGE
    ")\n"
    "  --companion ANSWER  what the stand-in of the companion app answers the silent\n"
    "                      sign-in, instead of the configuration's companion.answer:\n"
    "                      token (the token file's), empty-token, empty-cursor,\n"
    "                      no-provider, java-exception, pending-exception, no-activity\n"
    "  --devtools-port PORT  also open the app's Chromium to the DevTools protocol on\n"
    "                      127.0.0.1:PORT, for tests and debugging (0: a free port,\n"
    "                      named in logs/chromium.log of the data folder); every user\n"
    "                      of this machine can reach it. scripts/drive needs none: it\n"
    "                      uses the data folder's devtools.sock, this user's only\n"
    "  --screenshots DIR   write a PNG of the app window to DIR at every change of\n"
    "                      the screen (NNNN-SCENE.png, numbered from 0001), and one\n"
    "                      of each page loaded in the sign-in page (NNNN-signin.png)\n"
    "                      or a scene's web view (NNNN-game.png) in the same numbering\n"
    "  --check-config      check the configuration file and the options, print the\n"
    "                      data folder and the analytics endpoint (data-folder=DIR,\n"
    "                      analytics-endpoint=URL, one a line) and exit; a broken\n"
    "                      setting is named as at a start, with exit status 1\n"
    "  --help              show this text\n"
    "\n"
    "Ctrl-C, SIGTERM and SIGHUP quit cleanly.\n";

struct Options {
  std::string configPath = QUILLFEN_DEFAULT_CONFIG;
  std::optional<std::string> startScene;
  std::optional<std::string> dataDir;
  std::string package = QUILLFEN_DEFAULT_PACKAGE;
  std::optional<quillfen::CompanionAnswer> companion;
  std::optional<int> devtoolsPort;
  std::filesystem::path screenshots;  // empty: none
  bool checkConfig = false;
};

std::optional<int> ParsePort(const std::string& text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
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
    if (arg == "--check-config") {
      options.checkConfig = true;
      continue;
    }
    const bool known = arg == "--config" || arg == "--start-scene" || arg == "--data-dir" ||
                       arg == "--package" || arg == "--companion" || arg == "--devtools-port" ||
                       arg == "--screenshots";
    if (!known || i + 1 >= argc) {
      std::cerr << "quillfen: " << (known ? arg + " needs a value" : "unknown option " + arg)
                << "\n\n"
                << kUsage;
      exitCode = 2;
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (arg == "--config") options.configPath = value;
    if (arg == "--start-scene") {
      if (!quillfen::IsSceneName(value)) {
        std::cerr << "quillfen: --start-scene must name one of the scenes "
                  << quillfen::SceneNameList() << ", not " << value << "\n";
        exitCode = 2;
        return std::nullopt;
      }
      options.startScene = value;
    }
    if (arg == "--data-dir") options.dataDir = value;
    if (arg == "--package") options.package = value;
    if (arg == "--screenshots") options.screenshots = value;
    if (arg == "--companion") {
      options.companion = quillfen::CompanionAnswerNamed(value);
      if (!options.companion) {
        std::cerr << "quillfen: --companion must be one of " << quillfen::CompanionAnswerNames()
                  << "\n";
        exitCode = 2;
        return std::nullopt;
      }
    }
    if (arg == "--devtools-port") {
      const auto port = ParsePort(value);
      if (!port) {
        std::cerr << "quillfen: --devtools-port needs a port number, not " << value << "\n";
        exitCode = 2;
        return std::nullopt;
      }
      options.devtoolsPort = port;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  QuitOnSignals();
  int exitCode = 0;
  const auto options = ParseOptions(argc, argv, exitCode);
  if (!options) return exitCode;

  // Why the app could not go on, once it has ended cleanly.
  std::optional<std::string> failure;
  try {
    quillfen::HostConfig config = quillfen::LoadHostConfig(options->configPath);
    if (options->dataDir) config.dataFolder = *options->dataDir;
    if (options->companion) config.companionAnswer = *options->companion;
    if (options->devtoolsPort) config.devtoolsPort = *options->devtoolsPort;
    if (options->checkConfig) {
      // For scripts that start the app, so that they need not read the file themselves.
      const std::filesystem::path dataFolder = config.dataFolder.empty()
                                                   ? quillfen::backends::DefaultDataFolder()
                                                   : std::filesystem::path(config.dataFolder);
      std::cout << "data-folder=" << dataFolder.string() << "\n"
                << "analytics-endpoint=" << config.analyticsEndpoint << "\n";
      return 0;
    }

    std::shared_ptr<quillfen::ScreenshotSequence> screenshots;
    if (!options->screenshots.empty()) {
      try {
        quillfen::backends::CreateOwnerOnlyFolders(options->screenshots);
      } catch (const std::exception& e) {
        std::cerr << "quillfen: --screenshots " << options->screenshots.string()
                  << " cannot be used: " << e.what() << "\n";
        return 2;
      }
      screenshots = std::make_shared<quillfen::ScreenshotSequence>(options->screenshots);
    }

    quillfen::HostServices services(config, options->package);
    // Another program's page must not stand in for the game: the app ends instead.
    quillfen::WhenTheGameCannotBeServed(services, [&failure](const std::string& message) {
      failure = message;
      stopRequested.store(true);
    });
    if (screenshots) quillfen::TakePagePictures(services, screenshots);
    // Before the engine, which may still reach the window while it ends.
    const auto window = quillfen::CreateAppWindow(services);
    quillfen::SteadyClock clock;
    quillfen::Engine engine(clock, services.log());
    const auto scenes = quillfen::RegisterScenes(engine, services);
    if (scenes.empty()) throw std::runtime_error("No scenes are built into this host");
    const quillfen::FocusDelivery focus(services, engine);
    const quillfen::QuitOnWindowClose quitOnClose(services, [] { RequestStop(0); });
    // The window shows the screens of whichever scene is loaded.
    auto& presenter = engine.CreateObject("ScreenPresenter");
    presenter.SurviveSceneChanges();
    presenter.AddComponent<quillfen::ScreenPresenter>(*window, screenshots, services.log());

    const std::string start = options->startScene.value_or(scenes.front());
    services.log().Info("quillfen " QUILLFEN_VERSION " starting in scene " + start);
    engine.LoadScene(start);
    quillfen::RunFramesInRealTime(engine, 60, stopRequested);

    services.log().Info("quillfen quitting");
    engine.NotifyAppQuit();
  } catch (const std::exception& e) {
    std::cerr << "quillfen: " << e.what() << "\n";
    return 1;
  }
  if (failure) {
    std::cerr << "quillfen: " << *failure << "\n";
    return 1;
  }
  return 0;
}
