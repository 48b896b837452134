/*
 * Checks the upload decisions with tables of inputs and expected results, one table for each of
 * the three policy functions. Random numbers and the current time are passed in as plain values,
 * so every row has one exact answer and no test waits or reads a clock. Each row is traced, so a
 * failure names the row it came from.
 */
#include "backends/analytics/upload_policy.h"

#include <gtest/gtest.h>

namespace quillfen::backends {
namespace {

using std::chrono::milliseconds;

// The row pairing DataProcessingError with 200 pins the order of the checks: a failed transfer is
// retried even when its status code looks like success. The 302 row covers a code that no specific
// rule names.
TEST(UploadPolicy, EachAnswerHasItsVerdict) {
  struct Case {
    HttpResult result;
    std::int64_t code;
    UploadVerdict verdict;
  } cases[] = {
      {HttpResult::Success, 200, UploadVerdict::Delivered},
      {HttpResult::Success, 204, UploadVerdict::Delivered},
      {HttpResult::Success, 302, UploadVerdict::Retry},
      {HttpResult::ConnectionError, 0, UploadVerdict::Retry},
      {HttpResult::DataProcessingError, 200, UploadVerdict::Retry},
      {HttpResult::ProtocolError, 429, UploadVerdict::Retry},
      {HttpResult::ProtocolError, 408, UploadVerdict::Retry},
      {HttpResult::ProtocolError, 500, UploadVerdict::Retry},
      {HttpResult::ProtocolError, 503, UploadVerdict::Retry},
      {HttpResult::ProtocolError, 413, UploadVerdict::Split},
      {HttpResult::ProtocolError, 401, UploadVerdict::RetryAuth},
      {HttpResult::ProtocolError, 403, UploadVerdict::RetryAuth},
      {HttpResult::ProtocolError, 400, UploadVerdict::Drop},
      {HttpResult::ProtocolError, 404, UploadVerdict::Drop},
      {HttpResult::ProtocolError, 422, UploadVerdict::Drop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(JudgeAnswer(c.result, c.code), c.verdict);
  }
}

// With 0.999 the random part is 499.5, cut to 499, so the first delay is 999. Thirty failures show
// that the doubling stops at 8000. The last row asks for an hour and gets the 60,000 limit, which
// may still exceed the back-off's own cap.
TEST(UploadPolicy, DelayDoublesUpToTheCapKeepsHalfAndHonoursRetryAfter) {
  const BackoffSettings settings{
      .base = milliseconds(1000), .max = milliseconds(8000), .maxRetryAfter = milliseconds(60'000)};
  struct Case {
    int failures;
    double random;
    std::optional<milliseconds> retryAfter;
    milliseconds expected;
  } cases[] = {
      {1, 0.0, {}, milliseconds(500)},
      {1, 0.999, {}, milliseconds(999)},
      {2, 0.0, {}, milliseconds(1000)},
      {3, 0.5, {}, milliseconds(3000)},
      {4, 0.0, {}, milliseconds(4000)},
      {30, 0.0, {}, milliseconds(4000)},
      {30, 1.0, {}, milliseconds(8000)},
      {1, 0.0, milliseconds(7000), milliseconds(7000)},
      {4, 0.0, milliseconds(100), milliseconds(4000)},
      {1, 0.0, milliseconds(3'600'000), milliseconds(60'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " failures, random " + std::to_string(c.random));
    EXPECT_EQ(RetryDelay(c.failures, c.random, c.retryAfter, settings), c.expected);
  }
}

TEST(UploadPolicy, RetryAfterIsSecondsOrAnHttpDate) {
  // The fixed clock makes the date rows exact: 08:50:07 is 30 seconds after it, and 08:00:00 lies
  // before it, so that wait becomes zero instead of negative.
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37
  struct Case {
    const char* text;
    std::optional<milliseconds> expected;
  } cases[] = {
      {"120", milliseconds(120'000)},
      {" 0 ", milliseconds(0)},
      {"Sun, 06 Nov 1994 08:50:07 GMT", milliseconds(30'000)},
      {"Sun, 06 Nov 1994 08:00:00 GMT", milliseconds(0)},  // already past
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"12s", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseRetryAfter(c.text, now), c.expected);
  }
}

}  // namespace
}  // namespace quillfen::backends
