#pragma once
// A one-object login scene whose MistlarkAPI sends on the HTTP facility a test hands in, with
// a Receiver that records what the request routines deliver. A real facility answers in real
// time, so the frames run in real time too.
//   test_support::RequestRig rig(http, log, appConfig);
//   rig.receiver->StartRoutine(...);  rig.FramesUntilDelivered();  rig.receiver->deliveries

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "account/mistlark_api.h"
#include "config/configuration.h"
#include "engine/engine.h"
#include "fakes/memory_preferences.h"

namespace quillfen::test_support {

class Receiver : public Component {
 public:
  struct Delivery {
    EventIds id;
    HttpResult result;
    std::int64_t code;
    std::string body;
  };
  std::vector<Delivery> deliveries;
  void Delivered(EventIds id, const HttpRequest& request) {
    deliveries.push_back({id, request.result(), request.responseCode(), request.text()});
  }
};

struct RequestRig {
  RequestRig(HttpRequestFacility& http, Log& log, DemoAppConfig& appConfig) : engine(clock, log) {
    engine.RegisterScene("Login", [&](Engine& e) {
      auto& object = e.CreateObject("Controller");
      auto& configuration = object.AddComponent<Configuration>();
      configuration.appConfig = &appConfig;
      object.AddComponent<MistlarkAPI>(http, preferences, log).config = &configuration;
      receiver = &object.AddComponent<Receiver>();
    });
    engine.LoadScene(0);
  }

  // Frames at 60 a second of clock time until something is delivered or 30 s have passed.
  void FramesUntilDelivered() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (receiver->deliveries.empty() && std::chrono::steady_clock::now() < deadline) {
      clock.Advance(1.0 / 60);
      engine.RunFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ManualClock clock;
  fakes::MemoryPreferences preferences;
  Engine engine;
  Receiver* receiver = nullptr;
};

}  // namespace quillfen::test_support
