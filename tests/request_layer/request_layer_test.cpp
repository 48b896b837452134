// The request routines on the real libcurl facility against a scripted loopback server:
// every outcome is delivered exactly once, and no secret reaches the log.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "account/mistlark_api.h"
#include "backends/curl/curl_http.h"
#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "support/loopback_server.h"
#include "support/request_rig.h"

namespace quillfen {
namespace {

// Runs each row of a table as one request through CurlHttp and checks the single delivery that
// reaches the receiver. ReplyFor turns the row's Answer into the script of a loopback server; a
// row without an Answer gets a port that refuses. A GET is delivered through the static
// OnResponseComplete event and a POST through the handler given to MakePostRequest, and both end
// in the same receiver. Frames run until that delivery, then some more to expose a second one, and
// at the end the log is searched for token text.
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
  // Only Silent gets here. With the request held open, the client's own timeout has to end it.
  return {.hold = true};
}

// `code` is the HTTP status, or 0 where no response came: a 500 reply expects ProtocolError with
// 500, a silent server ConnectionError with 0.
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
      {"POST never answered: 12 s timeout", Answer::Silent, false, HttpResult::ConnectionError, 0},
      {"GET answered 200", Answer::Status200, true, HttpResult::Success, 200},
      {"GET never answered: 8 s timeout", Answer::Silent, true, HttpResult::ConnectionError, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly one of the two is filled, and both outlive the rig below, so the port keeps its
    // behaviour for the whole request.
    std::optional<test_support::LoopbackServer> server;
    std::optional<test_support::RefusingPort> refusing;
    if (c.answer) {
      server.emplace(ReplyFor(*c.answer));
    } else {
      refusing.emplace();
    }
    const int port = server ? server->Port() : refusing->Port();

    fakes::CapturingLog log;
    backends::CurlHttp http;
    DemoAppConfig appConfig;
    appConfig.mistlarkApiConfig.apiUri = "http://127.0.0.1:" + std::to_string(port) + "/";
    {
      // The rig dies at the end of this block, before the log is read, so lines written during its
      // teardown are searched too.
      test_support::RequestRig rig(http, log, appConfig);
      const auto handler = RequestHandler::Bind(rig.receiver, &test_support::Receiver::Delivered);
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

      rig.FramesUntilDelivered();
      for (int i = 0; i < 30; ++i) rig.engine.RunFrame();  // nothing more arrives

      ASSERT_EQ(rig.receiver->deliveries.size(), 1u);
      const auto& delivery = rig.receiver->deliveries[0];
      EXPECT_EQ(delivery.id, c.get ? EventIds::GetAccountInfo : EventIds::GetRefreshBenefits);
      EXPECT_EQ(delivery.result, c.result);
      EXPECT_EQ(delivery.code, c.code);
      if (c.answer == Answer::Status200) {
        EXPECT_EQ(delivery.body, R"({"ok":true})");
        ASSERT_EQ(server->Requests().size(), 1u);
        EXPECT_EQ(server->Requests()[0].Header("Authorization"), "Bearer secret-access-token");
      }
      // The event is static and outlasts the row; a handler left on it would still be subscribed
      // in the next one.
      MistlarkAPI::OnResponseComplete.Unsubscribe(handler);
    }
    // Both tokens start with "secret-", so one search covers the access and the refresh token.
    for (const auto& line : log.Lines()) {
      EXPECT_EQ(line.message.find("secret-"), std::string::npos) << line.message;
      EXPECT_EQ(line.message.find("Bearer"), std::string::npos) << line.message;
    }
  }
}

}  // namespace
}  // namespace quillfen
