/*
 * Checks how service answers become records, both error bodies and the refresh-token answer. Error
 * bodies go through ParseResponseForErrorInfo, which yields either the parsed document or a
 * fallback built from the status and raw body. The grant answer is read with ReadJsonRecord
 * directly, so empty text shows up as an absent record instead of a fallback.
 */
#include "account/error_response.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "account/refresh_token_response.h"

namespace quillfen {
namespace {

TEST(ErrorResponseTest, ParseNeverFailsAndFallsBackToStatusAndBody) {
  struct Case {
    const char* name;
    std::int64_t code;
    std::string body;
    // Absent and empty differ: "{}" parses, so both members stay absent, while an empty body takes
    // the fallback and gives a present, empty message.
    std::optional<std::string> expectedCode;
    std::optional<std::string> expectedMessage;
  };
  // The message tells which path ran. For the numeric code the status is also 409, but "taken"
  // instead of the whole body shows that the document was parsed and its number kept as text.
  const Case kCases[] = {
      {"plain text", 503, "Service Unavailable", "503", "Service Unavailable"},
      {"empty body", 401, "", "401", ""},
      {"service document", 400, R"({"code":"x","message":"y"})", "x", "y"},
      {"object without code and message", 400, R"({"error":"invalid_grant"})", std::nullopt,
       std::nullopt},
      {"empty object", 500, "{}", std::nullopt, std::nullopt},
      {"HTML page", 502, "<html><body>Bad Gateway</body></html>", "502",
       "<html><body>Bad Gateway</body></html>"},
      {"malformed JSON", 400, R"({"code":"x",)", "400", R"({"code":"x",)"},
      {"JSON array", 400, R"([{"code":"x"}])", "400", R"([{"code":"x"}])"},
      {"JSON null", 400, "null", "400", "null"},
      {"JSON string", 400, "\"x\"", "400", "\"x\""},
      {"invalid UTF-8", 400, "\xff\xfe{", "400", "\xff\xfe{"},
      {"numeric code member", 409, R"({"code":409,"message":"taken"})", "409", "taken"},
      {"negative status", -1, "x", "-1", "x"},
      {"no response", 0, "", "0", ""},
      {"largest status", std::numeric_limits<std::int64_t>::max(), "", "9223372036854775807", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ErrorResponse error = ErrorResponse::ParseResponseForErrorInfo(c.code, c.body);
    EXPECT_EQ(error.code, c.expectedCode);
    EXPECT_EQ(error.message, c.expectedMessage);
  }
}

TEST(ErrorResponseTest, ServiceDocumentKeepsItsDoubleUnderscoreMembers) {
  const ErrorResponse error = ErrorResponse::ParseResponseForErrorInfo(
      403,
      R"({"__class__":"error","__href__":"/auth/v1/token","__links__":[{"rel":"self"},{}],)"
      R"("__actions__":[{"name":"retry"}],"code":"forbidden","message":"No access","extra":true})");
  EXPECT_EQ(error.class_, "error");
  EXPECT_EQ(error.href_, "/auth/v1/token");
  // Stops the test here when the list is absent, since the next line dereferences it.
  ASSERT_TRUE(error.links_.has_value());
  // Links declares no JSON fields, so only the element count can be checked; {"rel":"self"} and {}
  // each count as one.
  EXPECT_EQ(error.links_->size(), 2u);
  ASSERT_TRUE(error.actions_.has_value());
  EXPECT_EQ(error.actions_->size(), 1u);
  EXPECT_EQ(error.code, "forbidden");
  EXPECT_EQ(error.message, "No access");
}

// The fallback fills only code and message, so a caller can't mistake it for a document with links
// or actions.
TEST(ErrorResponseTest, FallbackLeavesEveryOtherMemberAbsent) {
  const ErrorResponse error = ErrorResponse::ParseResponseForErrorInfo(500, "oops");
  EXPECT_FALSE(error.class_);
  EXPECT_FALSE(error.href_);
  EXPECT_FALSE(error.links_);
  EXPECT_FALSE(error.actions_);
}

TEST(RefreshTokenResponseTest, ReadsTheGrantAnswerByMemberName) {
  const auto response = ReadJsonRecord<RefreshTokenResponse>(
      R"({"access_token":"a.b.c","refresh":"r","expires_in":3600,"token_type":"Bearer","scope":"s",)"
      R"("country":"GB","account_id":"acc-1","profile_id":"p","ignored":1})");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->access_token, "a.b.c");
  EXPECT_EQ(response->refresh, "r");
  EXPECT_EQ(response->expires_in, 3600);
  EXPECT_EQ(response->token_type, "Bearer");
  EXPECT_EQ(response->scope, "s");
  EXPECT_EQ(response->country, "GB");
  EXPECT_EQ(response->account_id, "acc-1");
  EXPECT_EQ(response->profile_id, "p");
  // Empty text gives no record and does not throw.
  EXPECT_FALSE(ReadJsonRecord<RefreshTokenResponse>("").has_value());
  // An empty object does give a record, and the missing number reads as 0.
  EXPECT_EQ(ReadJsonRecord<RefreshTokenResponse>("{}")->expires_in, 0);
}

}  // namespace
}  // namespace quillfen
