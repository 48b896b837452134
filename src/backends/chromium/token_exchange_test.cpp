#include "backends/chromium/token_exchange.h"

#include <gtest/gtest.h>

#include "backends/chromium/url_encoding.h"
#include "fakes/fake_http.h"

namespace quillfen::backends {
namespace {

const TokenRequest kGrant{"http://127.0.0.1:9/token", "the code", "qxqxabc://auth", "abc",
                          "verifier-1"};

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
      {"a redirect", 302, "", 302, "The token endpoint answered 302"},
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

TEST(ParseTokenResponseTest, ReadsTheLifetimeInEveryFormOrNotAtAll) {
  const struct {
    const char* expiresIn;
    std::int64_t seconds;
  } kCases[] = {
      {"3600", 3600},
      {"\"3600\"", 3600},
      {"1.5e3", 1500},
      {"-60", -60},
      {"9223372036854775807", 9223372036854775807},
      // Numbers beyond the range of the lifetime are no lifetime at all, not a wrapped one.
      {"18446744073709551615", 0},
      {"1e300", 0},
      {"-1e300", 0},
      {"9223372036854775808.0", 0},
      {"\"99999999999999999999\"", 0},
      {"\"soon\"", 0},
      {"null", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expiresIn);
    const auto outcome = ParseTokenResponse(
        200, std::string(R"({"access_token":"at","expires_in":)") + c.expiresIn + "}");
    ASSERT_TRUE(outcome.token) << outcome.errorMessage;
    EXPECT_EQ(outcome.token->expiresIn, c.seconds);
  }
}

TEST(TokenExchangeTest, PostsTheGrantAsAFormWithTheVerifier) {
  fakes::FakeHttp http;
  TokenExchange exchange(http, kGrant);
  ASSERT_EQ(http.Count(), 1u);
  const auto& spec = http.Spec(0);
  EXPECT_EQ(spec.method, "POST");
  EXPECT_EQ(spec.url, kGrant.tokenEndpoint);
  EXPECT_EQ(spec.contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(spec.timeoutSeconds, 12);
  EXPECT_EQ(ParseQuery(spec.body), (QueryMembers{{"grant_type", "authorization_code"},
                                                 {"code", "the code"},
                                                 {"redirect_uri", "qxqxabc://auth"},
                                                 {"client_id", "abc"},
                                                 {"code_verifier", "verifier-1"}}));

  EXPECT_FALSE(exchange.Poll()) << "nothing before the answer";
  http.Finish(0, HttpResult::Success, 200, R"({"access_token":"at","expires_in":60})");
  const auto outcome = exchange.Poll();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->token) << outcome->errorMessage;
  EXPECT_EQ(outcome->token->accessToken, "at");
  EXPECT_EQ(outcome->token->expiresIn, 60);
}

TEST(TokenExchangeTest, WithoutAVerifierNoneIsSent) {
  fakes::FakeHttp http;
  TokenRequest grant = kGrant;
  grant.codeVerifier.clear();
  TokenExchange exchange(http, grant);
  EXPECT_FALSE(FindMember(ParseQuery(http.Spec(0).body), "code_verifier"));
}

TEST(TokenExchangeTest, EachResultKindBecomesAnOutcome) {
  const struct {
    const char* name;
    HttpResult result;
    std::int64_t status;
    std::string body;
    std::string error;
    std::int64_t code;
    std::string message;
  } kCases[] = {
      {"refused", HttpResult::ConnectionError, 0, "", "Connection refused", kOAuthFlowFailed,
       "The token request failed: Connection refused"},
      {"unreadable", HttpResult::DataProcessingError, 200, "", "Response body too large",
       kOAuthFlowFailed, "The token response could not be read: Response body too large"},
      {"refused grant", HttpResult::ProtocolError, 400,
       R"({"error":"invalid_grant","error_description":"Verifier mismatch"})",
       "HTTP response code 400", 400, "Verifier mismatch"},
      {"oversized answer", HttpResult::Success, 200, std::string(1024 * 1024 + 1, ' '), "",
       kOAuthFlowFailed, "The token response is larger than 1048576 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fakes::FakeHttp http;
    TokenExchange exchange(http, kGrant);
    http.Finish(0, c.result, c.status, c.body, c.error);
    const auto outcome = exchange.Poll();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->token);
    EXPECT_EQ(outcome->errorCode, c.code);
    EXPECT_EQ(outcome->errorMessage, c.message);
  }
}

TEST(TokenExchangeTest, AnExchangeGivenUpReleasesItsRequest) {
  fakes::FakeHttp http;
  {
    TokenExchange exchange(http, kGrant);
    EXPECT_FALSE(http.IsReleased(0));
  }
  EXPECT_TRUE(http.IsReleased(0));
}

}  // namespace
}  // namespace quillfen::backends
