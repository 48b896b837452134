#include "backends/chromium/token_exchange.h"

#include <gtest/gtest.h>

#include "backends/chromium/test_http_server.h"
#include "backends/chromium/url_encoding.h"

namespace quillfen::backends {
namespace {

using testing::TestHttpServer;
using testing::TestRequest;
using testing::TestResponse;

TEST(ParseTokenResponseTest, ReadsTokensAndErrors) {
  const struct {
    const char* name;
    long status;
    std::string_view body;
    std::int64_t code;
    std::string message;
  } kCases[] = {
      {"error description", 400, R"({"error":"invalid_grant","error_description":"Code expired"})",
       400, "Code expired"},
      {"error only", 401, R"({"error":"invalid_client"})", 401, "invalid_client"},
      {"not JSON", 502, "Bad gateway", 502, "Bad gateway"},
      {"empty error body", 500, "", 500, "The token endpoint answered 500"},
      {"success without token", 200, R"({"token_type":"Bearer"})", kOAuthFlowFailed,
       "The token response has no access token"},
      {"success not JSON", 200, "<html>", kOAuthFlowFailed,
       "The token response is not a JSON object"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto outcome = ParseTokenResponse(c.status, c.body);
    EXPECT_FALSE(outcome.token);
    EXPECT_EQ(outcome.errorCode, c.code);
    EXPECT_EQ(outcome.errorMessage, c.message);
  }
  const auto outcome = ParseTokenResponse(
      200,
      R"({"access_token":"at","token_type":"Bearer","scope":"openid","refresh_token":"rt","expires_in":"3600","id_token":"it"})");
  ASSERT_TRUE(outcome.token);
  EXPECT_EQ(*outcome.token, (OAuthToken{"at", "Bearer", "openid", "rt", 3600, "it"}));
}

TEST(ExchangeAuthorizationCodeTest, PostsTheGrantAsAForm) {
  TestRequest seen;
  TestHttpServer server([&](const TestRequest& request) {
    seen = request;
    return testing::Json(R"({"access_token":"at","expires_in":60})");
  });
  const std::atomic<bool> cancelled = false;
  const auto outcome = ExchangeAuthorizationCode(
      {server.Url("/token"), "the code", "qxqxabc://auth", "abc", "verifier-1", 5}, cancelled);
  ASSERT_TRUE(outcome.token) << outcome.errorMessage;
  EXPECT_EQ(outcome.token->accessToken, "at");
  EXPECT_EQ(outcome.token->expiresIn, 60);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/token");
  const auto form = ParseQuery(seen.body);
  EXPECT_EQ(form, (QueryMembers{{"grant_type", "authorization_code"},
                                {"code", "the code"},
                                {"redirect_uri", "qxqxabc://auth"},
                                {"client_id", "abc"},
                                {"code_verifier", "verifier-1"}}));
}

TEST(ExchangeAuthorizationCodeTest, ReportsTransportFailuresAndCancellation) {
  int port = 0;
  {
    TestHttpServer closed([](const TestRequest&) { return TestResponse{}; });
    port = closed.Port();
  }
  const std::atomic<bool> running = false;
  const auto refused = ExchangeAuthorizationCode(
      {"http://127.0.0.1:" + std::to_string(port) + "/token", "c", "r", "i", "", 5}, running);
  EXPECT_EQ(refused.errorCode, kOAuthFlowFailed);
  EXPECT_NE(refused.errorMessage.find("The token request failed"), std::string::npos);

  const std::atomic<bool> cancelled = true;
  TestHttpServer server(
      [](const TestRequest&) { return testing::Json(R"({"access_token":"at"})"); });
  const auto outcome =
      ExchangeAuthorizationCode({server.Url("/token"), "c", "r", "i", "", 5}, cancelled);
  EXPECT_FALSE(outcome.token);
  EXPECT_EQ(outcome.errorCode, kOAuthUserCancelled);
}

}  // namespace
}  // namespace quillfen::backends
