#pragma once
// The local HTTP server over the scripted listener, with a small package and a controller of
// three callbacks, built once per fuzzing process; each input is one request.
//   RecordedResponse answer = ServerFixture::Get().Answer(request);

#include <cstdint>
#include <memory>
#include <string>

#include "fakes/fake_http_listener.h"
#include "fakes/fake_package_reader.h"
#include "fuzz_check.h"
#include "gamehost/controller_methods.h"
#include "gamehost/simple_http_server.h"
#include "platform/json.h"
#include "platform/log.h"

namespace quillfen::fuzz {

class NullLog : public Log {
 public:
  void Write(LogLevel, std::string_view) override {}
};

class FuzzController : public MethodController {
 public:
  SimpleHTTPServer::VoidResult gamecompleted() { return {"Success"}; }
  SimpleHTTPServer::VoidResult echo(std::string text, std::int32_t count) {
    return {text + std::to_string(count)};
  }
  void score(std::int16_t points, std::int64_t time) { total += points + time % 7; }

  const ControllerMethodTable& Methods() const override {
    static const ControllerMethodTable table{
        Method("gamecompleted", &FuzzController::gamecompleted, {}),
        Method("echo", &FuzzController::echo,
               {ParameterSpec{"text"}, ParameterSpec{"count", std::int32_t{1}}}),
        Method("score", &FuzzController::score, {ParameterSpec{"points"}, ParameterSpec{"time"}}),
    };
    return table;
  }

  std::int64_t total = 0;
};

class ServerFixture {
 public:
  static ServerFixture& Get() {
    static ServerFixture fixture;
    return fixture;
  }

  // Answers the request and checks what every answer promises.
  fakes::RecordedResponse Answer(HttpListenerRequest request) {
    const bool head = request.method == "HEAD";
    fakes::RecordedResponse answer = listener_.Request(std::move(request));
    Check(answer.closed || answer.aborted, "every request is completed or aborted");
    Check(answer.status >= 100 && answer.status <= 599, "the status is an HTTP status");
    if (answer.closed && !answer.aborted && answer.contentLength >= 0 && !head) {
      Check(answer.body.size() == static_cast<std::size_t>(answer.contentLength),
            "a completed body has its announced length");
    }
    return answer;
  }

 private:
  ServerFixture() {
    package_.Add("index.html", "<!doctype html><title>game</title>");
    package_.Add("game.js", "window.quillfen = {};");
    package_.Add("art/sprite.png", std::string(3000, '\x89'));
    package_.Add("big.bin", std::string(40 * 1024, 'b'));
    server_ = std::make_unique<SimpleHTTPServer>(
        "", 4242, &controller_, 16, SimpleHTTPServer::Services{log_, listener_, package_});
    server_->OnJsonSerialized +=
        [](const ControllerResult& result) { return WriteJson(result.ToJsonValue()); };
    Check(server_->WaitUntilListening() == 4242, "the server listens");
  }

  NullLog log_;
  fakes::FakeHttpListener listener_;
  fakes::FakePackageReader package_;
  FuzzController controller_;
  std::unique_ptr<SimpleHTTPServer> server_;
};

}  // namespace quillfen::fuzz
