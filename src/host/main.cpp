// quillfen: the desktop host. Reads the configuration file, wires the real
// backends, registers the scenes and drives the frame loop in real time until
// Ctrl-C, SIGTERM or SIGHUP, which deliver app quit before a clean exit.

#include <signal.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "backends/cli11/command_line.h"
#include "backends/desktop/data_folder.h"
#include "backends/desktop/desktop_app_info.h"
#include "backends/desktop/owner_only.h"
#include "config/host_config.h"
#include "config/scene_names.h"
#include "engine/engine.h"
#include "engine/frame_driver.h"
#include "host/host_services.h"
#include "host/screen_presenter.h"

namespace {

// Set by the signal handler, by the window listener on its own thread and by the game server's
// failure handler, and read by the frame loop. It goes from false to true once and is not reset.
std::atomic<bool> stopRequested = false;

// Does no more than store to an atomic, since little else is allowed inside a signal handler:
// logging or freeing memory here could deadlock. The window listener calls it too, with 0 for the
// unused signal number.
extern "C" void RequestStop(int) { stopRequested.store(true); }

// From the start, so that a quit asked for while the host is still setting up (a closed
// terminal's SIGHUP included) also ends it cleanly, with its browser and profile.
void QuitOnSignals() {
  // Zeroed, so no flags are set. The handler stays installed after the first signal, and a second
  // Ctrl-C merely sets the flag again. Without SA_RESTART, a blocking system call may return early
  // with EINTR.
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// The optional fields tell "not given" apart from a given value: only a given one replaces the
// configuration's setting.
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

// The whole text must be a decimal number from 0 to 65535. "9222" gives 9222; "9222x" stops before
// the end and "70000" is out of range, so both give nothing. So do an empty text, "+80", because
// from_chars takes no plus sign, and a number too large for an int.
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
  using quillfen::backends::BadValue;
  // Declared before `app`, whose options write into it by reference during the parse.
  Options options;
  CLI::App app(
      "Runs the quillfen app on this desktop against the services that the\n"
      "configuration file names.",
      "quillfen");
  quillfen::backends::ShapeCommandLine(app);
  app.footer("Ctrl-C, SIGTERM and SIGHUP quit cleanly.");
  app.add_option("--config", options.configPath,
                 "the configuration file (default: the development file built\n"
                 "into this binary's source tree: " QUILLFEN_DEFAULT_CONFIG ")")
      ->type_name("FILE");
  app.add_option_function<std::string>(
         "--start-scene",
         [&options](const std::string& name) {
           // Refused during the parse, so a misspelt scene name ends the run before the
           // configuration is read or any backend is built.
           if (!quillfen::IsSceneName(name)) {
             throw BadValue("--start-scene must name one of the scenes " +
                            quillfen::SceneNameList() + ", not " + name);
           }
           options.startScene = name;
         },
         "start in this scene instead of the first one")
      ->type_name("NAME");
  app.add_option_function<std::string>(
         "--data-dir", [&options](const std::string& folder) { options.dataDir = folder; },
         "keep the app's data (preferences, log, analytics queue) in DIR\n"
         "instead of the folder the configuration names")
      ->type_name("DIR");
  app.add_option("--package", options.package,
                 "the app package holding the game (default: the one this build\n"
                 "packed: " QUILLFEN_DEFAULT_PACKAGE ")")
      ->type_name("FILE");
  app.add_option_function<std::string>(
         "--companion",
         [&options](const std::string& name) {
           // An unknown name gives an empty optional, which is stored first and then tested. That
           // is harmless, as the throw keeps these options from being returned.
           options.companion = quillfen::CompanionAnswerNamed(name);
           if (!options.companion) {
             throw BadValue("--companion must be one of " + quillfen::CompanionAnswerNames());
           }
         },
         "what the stand-in of the companion app answers the silent sign-in,\n"
         "instead of the configuration's companion.answer: token (the token\n"
         "file's), empty-token, empty-cursor, no-provider, java-exception,\n"
         "pending-exception, no-activity, no-answer (the query never returns),\n"
         "late-answer (the token after 30 s), stalled-cursor (a cursor whose\n"
         "moveToFirst never returns)")
      ->type_name("ANSWER");
  app.add_option_function<std::string>(
         "--devtools-port",
         [&options](const std::string& text) {
           options.devtoolsPort = ParsePort(text);
           // Tests whether there is a value, not the number: 0 is a valid answer and asks for a
           // free port.
           if (!options.devtoolsPort) {
             throw BadValue("--devtools-port needs a port number, not " + text);
           }
         },
         "also open the app's Chromium to the DevTools protocol on\n"
         "127.0.0.1:PORT, for tests and debugging (0: a free port, named in\n"
         "logs/chromium.log of the data folder); every user of this machine\n"
         "can reach it. scripts/drive needs none: it uses the data folder's\n"
         "devtools.sock, this user's only")
      ->type_name("PORT");
  app.add_option("--screenshots", options.screenshots,
                 "write a PNG of the app window to DIR at every change of the screen\n"
                 "(NNNN-SCENE.png, numbered from 0001), and one of each page loaded\n"
                 "in the sign-in page (NNNN-signin.png) or a scene's web view\n"
                 "(NNNN-game.png) in the same numbering")
      ->type_name("DIR");
  app.add_flag("--check-config", options.checkConfig,
               "check the configuration file and the options, print the data\n"
               "folder and the analytics endpoint (data-folder=DIR,\n"
               "analytics-endpoint=URL, and screenshots=DIR with --screenshots,\n"
               "one a line) and exit; a broken setting is named as at a start,\n"
               "with exit status 1");
  // Any code ends the run, zero included, since the test is on the optional and not on the number
  // in it.
  if (const auto code = quillfen::backends::ParseCommandLine(app, argc, argv)) {
    exitCode = *code;
    return std::nullopt;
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
  // What is made inside this block is destroyed before a handler or the check after it prints its
  // message, so the browser and the data folder are released by then. `failure` stands outside to
  // outlast it.
  try {
    quillfen::HostConfig config = quillfen::LoadHostConfig(options->configPath);
    // Command-line values are laid over the file's after it has loaded, so a broken file is
    // reported even where an option would have replaced the bad setting.
    if (options->dataDir) config.dataFolder = *options->dataDir;
    if (options->companion) config.companionAnswer = *options->companion;
    if (options->devtoolsPort) config.devtoolsPort = *options->devtoolsPort;
    // After the overrides, so the folder printed is the one a real start would use, and before
    // HostServices, so nothing is created or started. The fallback for an empty folder must stay
    // the same as in the HostServices constructor.
    if (options->checkConfig) {
      // For scripts that start the app, so that they need not read the file themselves.
      const std::filesystem::path dataFolder = config.dataFolder.empty()
                                                   ? quillfen::backends::DefaultDataFolder()
                                                   : std::filesystem::path(config.dataFolder);
      std::cout << "data-folder=" << dataFolder.string() << "\n"
                << "analytics-endpoint=" << config.analyticsEndpoint << "\n";
      if (!options->screenshots.empty()) {
        std::cout << "screenshots=" << options->screenshots.string() << "\n";
      }
      return 0;
    }

    // Null means no pictures. Otherwise the page pictures and the screen presenter share this one
    // sequence, which keeps their files in a single numbering.
    std::shared_ptr<quillfen::ScreenshotSequence> screenshots;
    if (!options->screenshots.empty()) {
      // Caught here rather than below, to name the option and to exit with 2 instead of the
      // general 1.
      try {
        quillfen::backends::CreateOwnerOnlyFolders(options->screenshots);
      } catch (const std::exception& e) {
        std::cerr << "quillfen: --screenshots " << options->screenshots.string()
                  << " cannot be used: " << e.what() << "\n";
        return 2;
      }
      screenshots = std::make_shared<quillfen::ScreenshotSequence>(options->screenshots);
    }

    // First of the long-lived objects, since those below hold references into it. They are
    // destroyed in reverse: the two listeners' owners, the engine, the clock, the window, then the
    // services.
    quillfen::HostServices services(config, options->package);
    // After the checks of the options, the configuration and the package, before the browser.
    if (const auto display = quillfen::UnusableDisplay()) {
      std::cerr << "quillfen: the display " << *display
                << " cannot be opened; unset DISPLAY to run without one\n";
      return 1;
    }
    // Another program's page must not stand in for the game: the app ends instead.
    quillfen::WhenTheGameCannotBeServed(services, [&failure](const std::string& message) {
      // Runs on the main thread, so the string needs no lock. Setting the stop flag lets the loop
      // end as for an ordinary quit, and the message is printed afterwards.
      failure = message;
      stopRequested.store(true);
    });
    // Before a scene is loaded, so that the first page is pictured too.
    if (screenshots) quillfen::TakePagePictures(services, screenshots);
    // Before the engine, which may still reach the window while it ends.
    const auto window = quillfen::CreateAppWindow(services);
    quillfen::MonotonicFrameClock clock(services.monotonicClock());
    quillfen::Engine engine(clock, services.log());
    const auto scenes = quillfen::RegisterScenes(engine, services);
    // scenes.front() below is evaluated even when --start-scene is given, as value_or takes it as
    // an argument, and on an empty list that would be undefined.
    if (scenes.empty()) throw std::runtime_error("No scenes are built into this host");
    const quillfen::FocusDelivery focus(services, engine);
    // Called off the main thread, which is why it only sets the atomic flag.
    const quillfen::QuitOnWindowClose quitOnClose(services, [] { RequestStop(0); });
    // The window shows the screens of whichever scene is loaded.
    auto& presenter = engine.CreateObject("ScreenPresenter");
    // Loading another scene would otherwise take the presenter's object with it, and the window
    // would stop following the screens.
    presenter.SurviveSceneChanges();
    presenter.AddComponent<quillfen::ScreenPresenter>(*window, screenshots, services.log());

    const std::string start = options->startScene.value_or(scenes.front());
    services.log().Info("quillfen " QUILLFEN_VERSION " starting in scene " + start);
    engine.LoadScene(start);
    // Gets the flag itself and not a copy, so a stop asked for during the set-up counts as well as
    // one during the run.
    quillfen::RunFramesInRealTime(engine, services.monotonicClock(), 60, stopRequested);

    services.log().Info("quillfen quitting");
    // While the scenes, the window and the services all still exist, so that handlers of the quit
    // can use them. An exception from the loop skips this and goes straight to the handlers below.
    engine.NotifyAppQuit();
  } catch (const quillfen::backends::DataFolderInUse& e) {
    // As a phone does when an app that runs is started again.
    const bool raised = quillfen::BringToFront(e.Holder());
    std::cerr << "quillfen: " << e.what()
              << (raised ? "; the running app was brought to the front" : "") << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "quillfen: " << e.what() << "\n";
    return 1;
  }
  // The loop ended as for a normal quit, so this message and the exit status are what tell a
  // caller that the game could not be served.
  if (failure) {
    std::cerr << "quillfen: " << *failure << "\n";
    return 1;
  }
  return 0;
}
