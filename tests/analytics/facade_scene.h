#pragma once
// The analytics half of the login scene, for the analytics tests and benchmark: the
// configuration asset and the facade over a client factory, loaded and one frame on, with the
// game's identity and the configured event source given as global metadata.
//   LoadFacadeScene(engine, clock, appConfig, factory, appInfo, log, culture, {"com.x", "X"});

#include <string>

#include "analytics/segment_api.h"
#include "config/configuration.h"
#include "engine/clock.h"
#include "engine/engine.h"

namespace quillfen::testing_analytics {

struct GameIdentity {
  std::string id;
  std::string name;
};

inline void LoadFacadeScene(Engine& engine, ManualClock& clock, DemoAppConfig& appConfig,
                            AnalyticsClientFactory& factory, const AppInfoProvider& appInfo,
                            Log& log, const Culture& culture, const GameIdentity& game) {
  // By address: the builder is kept, and runs again if a test loads the scene again.
  engine.RegisterScene("Login", [config = &appConfig, f = &factory, info = &appInfo, l = &log,
                                 c = &culture](Engine& e) {
    auto& configuration = e.CreateObject("Configuration").AddComponent<Configuration>();
    configuration.appConfig = config;
    auto& api = e.CreateObject("SegmentAPI").AddComponent<SegmentAPI>(*f, *info, *l, *c);
    api.config = &configuration;
    api.analyticsEnabled = true;
  });
  engine.LoadScene("Login");
  clock.Advance(0.02);
  engine.RunFrame();
  SegmentAPI& api = *SegmentAPI::Instance();
  api.SetGlobalMetaData(MetaDataKeyNames::GameId, game.id);
  api.SetGlobalMetaData(MetaDataKeyNames::GameName, game.name);
  api.SetGlobalMetaData(MetaDataKeyNames::EventSource, appConfig.segmentApiConfig.eventSource);
}

}  // namespace quillfen::testing_analytics
