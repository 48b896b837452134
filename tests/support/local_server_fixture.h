#pragma once
// The game host's server component with a controller beside it on one object, as the game
// scene has them, on the listener factory that the test chooses: the fake, or the real one on
// loopback.
//   class MyTest : public test_support::LocalServerFixture<fakes::FakeHttpListener> {};
//   auto& server = Build();  server.StartServer();

#include <gtest/gtest.h>

#include <thread>

#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "fakes/fake_folder_reader.h"
#include "fakes/fake_package_reader.h"
#include "fakes/manual_clocks.h"
#include "gamehost/local_http_server.h"

namespace quillfen::test_support {

// The controller: it answers /logout and records the calls.
class LogoutHost : public Component, public MethodController {
 public:
  int logoutCalls = 0;
  std::thread::id logoutThread;
  void logout() {
    ++logoutCalls;
    logoutThread = std::this_thread::get_id();
  }
  const ControllerMethodTable& Methods() const override {
    static const ControllerMethodTable table{Method("logout", &LogoutHost::logout, {})};
    return table;
  }
};

template <typename Listeners>
class LocalServerFixture : public ::testing::Test {
 protected:
  LocalServerFixture() : engine_(clock_, log_) {}

  LocalHTTPServer& Build() {
    auto& object = engine_.CreateObject("Game");
    host_ = &object.AddComponent<LogoutHost>();
    auto& server = object.AddComponent<LocalHTTPServer>(listeners_, package_, folders_, wallClock_,
                                                        "/nonexistent/streaming");
    server.controller = host_;
    return server;
  }

  // Before the engine: the server that the engine's components own ends with them, and it
  // waits on the listener until then.
  Listeners listeners_;
  fakes::FakePackageReader package_;
  fakes::FakeFolderReader folders_;
  ManualClock clock_;
  fakes::ManualWallClock wallClock_;
  fakes::CapturingLog log_;
  Engine engine_;
  LogoutHost* host_ = nullptr;
};

}  // namespace quillfen::test_support
