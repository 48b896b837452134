/*
 * Builds the desktop host's backends once from the configuration and hands them to the scenes as
 * one bundle of references. A single struct owns them all, and the order of its members is the
 * order in which they are built and, reversed, destroyed. The remaining functions and the two
 * scoped classes reach into that struct to attach listeners, make the window or register scenes.
 * Whatever holds such a reference, the engine with its scene builders included, must end before
 * HostServices does. Browser events arrive on other threads: focus is posted to the main thread,
 * while a closed window calls its handler directly.
 */
#include "host/host_services.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "account/android_silent_login.h"
#include "app/aes_encryption.h"
#include "backends/analytics/durable_analytics_client.h"
#include "backends/chromium/chromium_web_view.h"
#include "backends/curl/curl_http.h"
#include "backends/desktop/data_folder.h"
#include "backends/desktop/desktop_app_info.h"
#include "backends/desktop/desktop_culture.h"
#include "backends/desktop/desktop_folder_reader.h"
#include "backends/desktop/desktop_log.h"
#include "backends/desktop/system_clocks.h"
#include "backends/desktop/xdg_url_opener.h"
#include "backends/http_listener/beast_http_listener.h"
#include "backends/jni/android_stand_ins.h"
#include "backends/jni/embedded_jvm.h"
#include "backends/openssl/openssl_crypto.h"
#include "backends/sqlite/sqlite_preferences.h"
#include "backends/x11/x11_window_activity.h"
#include "backends/zip/zip_package_reader.h"
#include "config/configuration.h"
#include "scenes/game_scene.h"
#include "scenes/login_scene.h"
#include "scenes/scene_services.h"

namespace quillfen {

namespace {

constexpr const char* kProductName = "Quillfen";

// A collector on this machine (the development stand-in) shows what it received on a page
// at the endpoint's origin.
std::string AnalyticsLogLine(const std::string& endpoint) {
  // For a localhost endpoint that ends in :8080/v1/batch, the page named ends in :8080/. The
  // search for the slash starts behind the matched prefix, so the two slashes of the scheme are
  // not found. An endpoint without a path gives npos, and substr then keeps the whole of it.
  std::string line = "Analytics is on: events are uploaded to " + endpoint;
  for (const char* local : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!endpoint.starts_with(local)) continue;
    const auto path = endpoint.find('/', std::string_view(local).size());
    line += "; the local collector's page is " + endpoint.substr(0, path) + "/";
  }
  return line;
}

// Copies over just the settings that the scenes read through their own configuration type; fields
// not named here keep that type's defaults.
DemoAppConfig MakeAppConfig(const HostConfig& c) {
  DemoAppConfig config;
  config.mistlarkApiConfig.apiUri = c.apiUri;
  config.mistlarkApiConfig.ssoUri = c.ssoUri;
  config.mistlarkApiConfig.androidClientId = c.clientId;
  config.segmentApiConfig.eventSource = c.analyticsEventSource;
  config.segmentApiConfig.writeKey = c.analyticsWriteKey;
  config.segmentApiConfig.flushAt = c.analyticsFlushAt;
  config.segmentApiConfig.flushInterval = c.analyticsFlushInterval;
  config.gameSceneName = c.gameSceneName;
  return config;
}

backends::ChromiumOptions ChromiumOptionsFor(const HostConfig& c,
                                             const std::filesystem::path& dataFolder,
                                             WindowActivity& windowActivity) {
  backends::ChromiumOptions options;
  // A plain pointer, not ownership: the object must outlive the browser platform, which is why
  // Backends declares `windowActivity` before `webViews`.
  options.windowActivity = &windowActivity;
  options.executable = c.chromiumPath;
  options.stderrPath = (dataFolder / "logs" / "chromium.log").string();
  options.screen = {.width = c.screenWidth, .height = c.screenHeight, .dpi = c.screenDpi};
  options.appName = kProductName;
  // The game's web view lets the game open windows; the browser starts so, and the login
  // scene's windows stay open into the game.
  options.popupsAllowed = true;
  // A negative port means none was asked for. Zero passes the test on purpose, as Chromium then
  // picks a free port itself.
  if (c.devtoolsPort >= 0) {
    options.extraArguments.push_back("--remote-debugging-port=" + std::to_string(c.devtoolsPort));
  }
  return options;
}

backends::CompanionSettings CompanionFor(const HostConfig& c,
                                         const std::filesystem::path& dataFolder) {
  return {.answer = c.companionAnswer,
          .contentUri = c.companionContentUri,
          .tokenFile = dataFolder / c.companionTokenFile};  // an absolute file stays as it is
}

constexpr const char* kPreferencesFile = "prefs.sqlite3";

// What the app keeps in its data folder, relative to it; the folder may hold other things of
// the member's, which stay as they are.
std::vector<std::filesystem::path> AppEntries(const HostConfig& c,
                                              const std::filesystem::path& dataFolder) {
  // The "-wal" and "-shm" files are those SQLite keeps beside a database in write-ahead mode, so
  // they belong to the app as much as the database itself.
  std::vector<std::filesystem::path> entries{kPreferencesFile,
                                             std::string(kPreferencesFile) + "-wal",
                                             std::string(kPreferencesFile) + "-shm",
                                             "device-id",
                                             "logs",
                                             "screenshots"};
  for (const std::filesystem::path& inside :
       {backends::DurableAnalyticsClient::QueueFolder(dataFolder.string()),
        CompanionFor(c, dataFolder).tokenFile}) {
    // Only the first component counts, since the list names entries directly in the folder. With
    // /data as the folder, /data/companion/token.txt gives "companion". /etc/token gives
    // "../etc/token" and is left out, because it lies outside. An empty result means that the two
    // paths cannot be related, as when one is absolute and the other is not.
    const auto relative = inside.lexically_relative(dataFolder);
    if (!relative.empty() && *relative.begin() != "..") entries.push_back(*relative.begin());
  }
  return entries;
}

// The build puts the stand-ins' jar next to the executable.
std::filesystem::path StandInsJar() {
  // /proc/self/exe links to the running binary, so the jar is found whatever the working directory
  // is. read_symlink throws if the link cannot be read.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / backends::kStandInsJarName;
}

}  // namespace

// Members are built in the order they are declared, whatever the order of the initializer list,
// and destroyed in reverse. Each one must therefore stand below those it is built from; moving one
// up hands its constructor an object that does not exist yet.
struct HostServices::Backends {
  // `ownFolder` is built from the parameter `folder` and not from the member `dataFolder`, which
  // comes later. An exception from here destroys the members already built, in reverse order, and
  // reaches the caller of the HostServices constructor.
  Backends(const HostConfig& c, const std::filesystem::path& folder, const std::string& appPackage)
      : ownFolder(folder, AppEntries(c, folder)),
        config(c),
        dataFolder(folder),
        appInfo({.identifier = "com.quillfen.app",
                 .productName = kProductName,
                 .version = QUILLFEN_VERSION,
                 .dataFolder = dataFolder,
                 .screen = {.width = c.screenWidth, .height = c.screenHeight, .dpi = c.screenDpi}}),
        log(wallClock, dataFolder / "logs"),
        preferences(dataFolder / kPreferencesFile, log),
        package(appPackage),
        webViews(ChromiumOptionsFor(c, dataFolder, windowActivity), log, http, crypto),
        appBrowserPages(webViews.CreatePageOpener()),
        urlOpener(log, appBrowserPages.get()),
        device(jvm.env(), StandInsJar()),
        javaBridge(jvm.env(), device, log),
        analytics({.endpoint = c.analyticsEndpoint,
                   .maxQueuedBytes = static_cast<std::size_t>(c.analyticsMaxQueueBytes)},
                  http, crypto, log, {wallClock, monotonicClock}),
        appConfig(MakeAppConfig(c)),
        scenes{log,
               http,
               preferences,
               appInfo,
               urlOpener,
               webViews,
               analytics,
               culture,
               package,
               folders,
               listeners,
               wallClock,
               appConfig,
               c.analyticsEnabled,
               c.accountDeletionUrl,
               "",
               13579} {
    // The folder and the app info are built before the log exists, so what they have to report is
    // kept until this point.
    for (const auto& line : ownFolder.Narrowed()) log.Warning(line);
    // A full disk costs what would be kept, not the run.
    if (!appInfo.DeviceIdKeptInMemory().empty()) {
      log.Warning(appInfo.DeviceIdKeptInMemory() + "; the device id holds for this run only");
    }
    // Like the configuration, a missing or corrupt package stops the host with its name.
    package.Initialise();
    log.Info(c.analyticsEnabled ? AnalyticsLogLine(c.analyticsEndpoint) : "Analytics is off");
    AndroidSilentLogin::credentialsContentUri = c.companionContentUri;
    device.Start(CompanionFor(c, dataFolder));
    // Also process-wide, and set before the engine can build a scene.
    AesEncryption::SetKey(c.cacheKey);
    // Pointers to members declared above `scenes`, so they stay valid for as long as it lives.
    scenes.crypto = &crypto;
    scenes.javaBridge = &javaBridge;
    scenes.termsOfServiceUrl = c.termsOfServiceUrl;
    scenes.privacyPolicyUrl = c.privacyPolicyUrl;
    log.Info("The companion app's stand-in answers: " +
             std::string(CompanionAnswerName(c.companionAnswer)));
    // Driving the app by script is an extra: when the relay cannot be made, `relay` stays null,
    // the log says why and the app runs on.
    try {
      relay = webViews.CreateRelay(dataFolder / "devtools.sock");
      log.Info("scripts/drive drives the app through " + relay->path().string());
    } catch (const std::exception& error) {
      log.Warning(std::string("scripts/drive cannot drive the app: ") + error.what());
    }
  }

  // First: it makes the folder the owner's and this app's alone before anything writes in it.
  backends::DataFolder ownFolder;
  // A copy, so the caller's configuration may change or go after construction.
  HostConfig config;
  // Above the members whose initializers build their paths from it: app info, log, preferences and
  // browser options.
  std::filesystem::path dataFolder;
  backends::DesktopAppInfo appInfo;
  backends::SystemWallClock wallClock;
  backends::SteadyMonotonicClock monotonicClock;
  // Below the wall clock it stamps its lines with, and above each backend that is given it.
  backends::DesktopLog log;
  backends::SqlitePreferences preferences;
  backends::CurlHttp http;
  backends::OpenSslCrypto crypto;
  backends::ZipPackageReader package;
  backends::DesktopFolderReader folders;
  backends::BeastHttpListenerFactory listeners{log};
  backends::X11WindowActivity windowActivity;
  backends::ChromiumWebViewPlatform webViews;
  // A page that the desktop's browser cannot show opens in the app's own Chromium.
  std::unique_ptr<UrlOpener> appBrowserPages;
  // Holds a raw pointer to the opener above, which therefore has to be declared first so that it
  // is destroyed later.
  backends::XdgUrlOpener urlOpener;
  // Owner-only, in the data folder: local tools of this user drive the app through it.
  std::unique_ptr<backends::DevToolsRelay> relay;
  // The main thread makes the VM and stays attached to it until the VM goes with these.
  backends::EmbeddedJvm jvm;
  backends::AndroidStandIns device;
  backends::StandInJavaBridge javaBridge;
  backends::DurableAnalyticsClientFactory analytics;
  backends::DesktopCulture culture{wallClock};
  DemoAppConfig appConfig;
  // Last, because it refers to nearly everything above; so it is also the first to go.
  SceneServices scenes;
};

HostServices::HostServices(const HostConfig& config, const std::string& appPackage)
    : backends_(std::make_unique<Backends>(config,
                                           config.dataFolder.empty()
                                               ? backends::DefaultDataFolder()
                                               : std::filesystem::path(config.dataFolder),
                                           appPackage)) {}

// Defaulted here and not in the header, where Backends is incomplete and the unique_ptr could not
// delete it.
HostServices::~HostServices() = default;

Log& HostServices::log() { return backends_->log; }

const MonotonicClock& HostServices::monotonicClock() const { return backends_->monotonicClock; }

const HostConfig& HostServices::config() const { return backends_->config; }

// The listener only posts a task. The task asks for the change when it runs, on the main thread,
// and so delivers the state of that moment. The engine is captured by reference, so this object
// must be destroyed before the engine.
FocusDelivery::FocusDelivery(HostServices& services, Engine& engine) : services_(services) {
  auto& webViews = services.backends().webViews;
  Log& log = services.log();
  webViews.SetFocusListener([&engine, &webViews, &log] {
    engine.mainThread().Post([&engine, &webViews, &log] {
      const auto hasFocus = webViews.TakeFocusChange();
      // Nothing is left to tell, so the engine is not notified.
      if (!hasFocus) return;
      log.Info(*hasFocus ? "The app's window regained focus" : "The app's window lost focus");
      engine.NotifyFocusChanged(*hasFocus);
    });
  });
}

// Takes the listener away with its reference to the engine; a later focus report would otherwise
// post to an engine that has ended.
FocusDelivery::~FocusDelivery() { services_.backends().webViews.SetFocusListener({}); }

// `quit` is moved into the listener and called on the thread that reports the event, without a
// post to the main thread. It must therefore do only what is allowed from another thread, such as
// setting an atomic flag.
QuitOnWindowClose::QuitOnWindowClose(HostServices& services, std::function<void()> quit)
    : services_(services) {
  Log& log = services.log();
  services.backends().webViews.SetWindowClosedListener([&log, quit = std::move(quit)](
                                                           backends::WindowsEnd how) {
    log.Info(how == backends::WindowsEnd::DisplayGone ? "The display went away: quitting"
                                                      : "A window of the app was closed: quitting");
    quit();
  });
}

QuitOnWindowClose::~QuitOnWindowClose() {
  services_.backends().webViews.SetWindowClosedListener({});
}

std::optional<std::string> UnusableDisplay() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // The display is tried last, and only if DISPLAY is set and WAYLAND_DISPLAY is not. DISPLAY=:5
  // with no server behind it returns ":5"; the same with WAYLAND_DISPLAY=wayland-0 returns
  // nothing, without an attempt to connect.
  if (!display || !*display || (wayland && *wayland) || backends::X11DisplayOpens())
    return std::nullopt;
  return display;
}

// Needs no HostServices, so a start that found its data folder in use can still call it. A pid of
// zero or below gives false without touching the display.
bool BringToFront(int hostPid) {
  // The app's windows are its browser's, a process the host started.
  return hostPid > 0 && backends::X11WindowActivity().Raise(hostPid);
}

std::unique_ptr<AppWindow> CreateAppWindow(HostServices& services) {
  auto& backends = services.backends();
  // The same width and height that the browser was started with, as both come from the
  // configuration.
  const ScreenInfo screen = backends.appInfo.Screen();
  return backends.webViews.CreateAppWindow({0, 0, screen.width, screen.height},
                                           backends.appInfo.Application().productName);
}

void TakePagePictures(HostServices& services, std::shared_ptr<ScreenshotSequence> screenshots) {
  // The callback shares ownership of the sequence, so it stays usable if the caller lets go of its
  // own pointer. Web view pictures are named by the sequence after the current scene, not after
  // the page.
  services.backends().webViews.SetPagePictures(
      [screenshots = std::move(screenshots)](std::string_view page) {
        return page == backends::kSignInPicture ? screenshots->Next(page)
                                                : screenshots->NextOfWebView();
      });
}

void WhenTheGameCannotBeServed(HostServices& services,
                               std::function<void(const std::string& message)> handler) {
  // The scene builders hold a reference to this same `scenes`, so a handler set before a scene is
  // loaded is there when that scene is built.
  services.backends().scenes.onGameServerFailed = std::move(handler);
}

std::vector<std::string> RegisterScenes(Engine& engine, HostServices& services) {
  // The login scene is build index 0: the app starts there, and logging out returns there.
  SceneServices& scenes = services.backends().scenes;
  // The builders keep a reference to `scenes` and run when the engine loads the scene, hence the
  // services must outlive the engine.
  engine.RegisterScene(kLoginSceneName, [&scenes](Engine& e) { BuildLoginScene(e, scenes); });
  engine.RegisterScene(kGameSceneName, [&scenes](Engine& e) { BuildGameScene(e, scenes); });
  // In the order of registration: the host starts in the first name unless told otherwise.
  return {kLoginSceneName, kGameSceneName};
}

}  // namespace quillfen
