// The request routines on the real libcurl facility against a scripted loopback server:
// every outcome is delivered exactly once, and no secret reaches the log.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "account/mistlark_api.h"
#include "backends/curl/curl_http.h"
#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "fakes/memory_preferences.h"
#include "support/loopback_server.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;

enum class Answer { Status200, Status500, Silent };

// Every request answered the same way; a silent server holds the request unanswered.
test_support::ScriptedReply ReplyFor(Answer answer) {
  switch (answer) {
    case Answer::Status200:
      return {.headers = {{"Content-Type", "application/json"}}, .body = R"({"ok":true})"};
    case Answer::Status500:
      return {.status = 500,
              .reason = "Internal Server Error",
              .headers = {{"Content-Type", "application/json"}},
              .body = "broken"};
    case Answer::Silent:
      break;
  }
  return {.hold = true};
}

class Receiver : public Component {
 public:
  void Delivered(EventIds id, const HttpRequest& request) {
    deliveries.push_back({id, request.result(), request.responseCode(), request.text()});
  }
  struct Delivery {
    EventIds id;
    HttpResult result;
    std::int64_t code;
    std::string body;
  };
  std::vector<Delivery> deliveries;
};

struct Case {
  const char* name;
  std::optional<Answer> answer;  // none: the connection is refused
  bool get;
  HttpResult result;
  std::int64_t code;
};

TEST(RequestLayerOnCurlTest, EveryOutcomeIsDeliveredExactlyOnce) {
  const Case cases[] = {
      {"POST answered 200", Answer::Status200, false, HttpResult::Success, 200},
      {"POST answered 500", Answer::Status500, false, HttpResult::ProtocolError, 500},
      {"POST refused", std::nullopt, false, HttpResult::ConnectionError, 0},
      {"GET answered 200", Answer::Status200, true, HttpResult::Success, 200},
      {"GET never answered: 8 s timeout", Answer::Silent, true, HttpResult::ConnectionError, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test_support::LoopbackServer> server;
    std::optional<test_support::RefusingPort> refusing;
    if (c.answer) {
      server.emplace(ReplyFor(*c.answer));
    } else {
      refusing.emplace();
    }
    const int port = server ? server->Port() : refusing->Port();

    fakes::CapturingLog log;
    fakes::MemoryPreferences preferences;
    backends::CurlHttp http;
    DemoAppConfig appConfig;
    appConfig.mistlarkApiConfig.apiUri = "http://127.0.0.1:" + std::to_string(port) + "/";
    ManualClock clock;
    Receiver* receiver = nullptr;
    {
      Engine engine(clock, log);
      engine.RegisterScene("Login", [&](Engine& e) {
        auto& object = e.CreateObject("Controller");
        auto& configuration = object.AddComponent<Configuration>();
        configuration.appConfig = &appConfig;
        object.AddComponent<MistlarkAPI>(http, preferences, log).config = &configuration;
        receiver = &object.AddComponent<Receiver>();
      });
      engine.LoadScene(0);
      const auto handler = RequestHandler::Bind(receiver, &Receiver::Delivered);
      MistlarkAPI& api = *MistlarkAPI::Instance;
      const std::string token = "secret-access-token";
      if (c.get) {
        MistlarkAPI::OnResponseComplete.Subscribe(handler);
        api.StartRoutine(api.MakeGetRequest(EventIds::GetAccountInfo, "account", token));
      } else {
        api.StartRoutine(api.MakePostRequest(EventIds::GetRefreshBenefits, "auth/v1/token",
                                             FormData{{"refresh_token", "secret-refresh-token"}},
                                             token, handler));
      }

      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (receiver->deliveries.empty() && std::chrono::steady_clock::now() < deadline) {
        clock.Advance(1.0 / 60);
        engine.RunFrame();
        std::this_thread::sleep_for(1ms);
      }
      for (int i = 0; i < 30; ++i) engine.RunFrame();  // nothing more arrives

      ASSERT_EQ(receiver->deliveries.size(), 1u);
      const auto& delivery = receiver->deliveries[0];
      EXPECT_EQ(delivery.id, c.get ? EventIds::GetAccountInfo : EventIds::GetRefreshBenefits);
      EXPECT_EQ(delivery.result, c.result);
      EXPECT_EQ(delivery.code, c.code);
      if (c.answer == Answer::Status200) {
        EXPECT_EQ(delivery.body, R"({"ok":true})");
        ASSERT_EQ(server->Requests().size(), 1u);
        EXPECT_EQ(server->Requests()[0].Header("Authorization"), "Bearer secret-access-token");
      }
      MistlarkAPI::OnResponseComplete.Unsubscribe(handler);
    }
    for (const auto& line : log.Lines()) {
      EXPECT_EQ(line.message.find("secret-"), std::string::npos) << line.message;
      EXPECT_EQ(line.message.find("Bearer"), std::string::npos) << line.message;
    }
  }
}

}  // namespace
}  // namespace quillfen
