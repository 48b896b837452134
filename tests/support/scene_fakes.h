#pragma once
// The fakes a SceneServices is made of, for the scene tests. A test that runs some of the
// real backends hands those in, and the fakes stand in for the rest.
//   struct MyTest : ::testing::Test, test_support::SceneFakes {
//     SceneServices services = Services(appConfig, {.listeners = &realListeners});
//   };

#include "fakes/capturing_analytics.h"
#include "fakes/capturing_log.h"
#include "fakes/fake_folder_reader.h"
#include "fakes/fake_http.h"
#include "fakes/fake_http_listener.h"
#include "fakes/fake_package_reader.h"
#include "fakes/fake_web_view.h"
#include "fakes/fixed_app_info.h"
#include "fakes/fixed_culture.h"
#include "fakes/manual_clocks.h"
#include "fakes/memory_preferences.h"
#include "scenes/scene_services.h"

namespace quillfen::test_support {

// The backends a test runs in place of the fakes; null leaves the fake in.
struct RealSceneBackends {
  Log* log = nullptr;
  HttpRequestFacility* http = nullptr;
  PreferencesStore* preferences = nullptr;
  PackageReader* package = nullptr;
  HttpListenerFactory* listeners = nullptr;
};

struct SceneFakes {
  fakes::CapturingLog log;
  fakes::FakeHttp http;
  fakes::MemoryPreferences preferences;
  fakes::FixedAppInfo appInfo;
  fakes::RecordingUrlOpener browser;
  fakes::FakeWebViewPlatform webViews;
  fakes::CapturingAnalyticsFactory analytics;
  fakes::FixedCulture culture;
  fakes::FakePackageReader package;
  fakes::ManualWallClock wallClock;
  fakes::FakeFolderReader folders;
  fakes::FakeHttpListener listeners;

  // Analytics on, no account-deletion page or streaming-assets path, and a free game port.
  SceneServices Services(DemoAppConfig& appConfig, RealSceneBackends real = {}) {
    return SceneServices{real.log ? *real.log : log,
                         real.http ? *real.http : http,
                         real.preferences ? *real.preferences : preferences,
                         appInfo,
                         browser,
                         webViews,
                         analytics,
                         culture,
                         real.package ? *real.package : package,
                         folders,
                         real.listeners ? *real.listeners : listeners,
                         wallClock,
                         appConfig,
                         true,
                         "",
                         "",
                         0};
  }
};

}  // namespace quillfen::test_support
