/*
 * Turns the outcome of one upload into a decision about its batch, and works out how long to wait
 * before another try. JudgeAnswer sorts the result and status code into a verdict, while
 * ParseRetryAfter reads the wait the server asked for, in the form RetryDelay takes to weigh
 * against its own back-off. Nothing is remembered between calls: the caller counts the failures
 * and supplies the random number and the clock.
 */
#include "backends/analytics/upload_policy.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string>

namespace quillfen::backends {

UploadVerdict JudgeAnswer(HttpResult result, std::int64_t code) {
  if (result == HttpResult::ConnectionError || result == HttpResult::DataProcessingError ||
      result == HttpResult::InProgress || code == 0) {
    return UploadVerdict::Retry;
  }
  if (code >= 200 && code < 300) return UploadVerdict::Delivered;
  // The single codes are picked out before the general 4xx test, which would otherwise drop their
  // batches.
  if (code == 413) return UploadVerdict::Split;
  if (code == 401 || code == 403) return UploadVerdict::RetryAuth;
  if (code == 429 || code == 408) return UploadVerdict::Retry;
  if (code >= 400 && code < 500) return UploadVerdict::Drop;
  return UploadVerdict::Retry;
}

std::chrono::milliseconds RetryDelay(int failures, double random01,
                                     std::optional<std::chrono::milliseconds> retryAfter,
                                     const BackoffSettings& settings) {
  using std::chrono::milliseconds;
  milliseconds ceiling = settings.base;
  // Doubling stops once the cap is reached, so a long run of failures cannot overflow the count.
  // With base 1000 and max 8000, the third failure gives 4000, and a random01 of 0.5 makes the
  // delay 2000 + 1000 = 3000.
  for (int i = 1; i < failures && ceiling < settings.max; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, settings.max);
  const auto half = ceiling.count() / 2;
  milliseconds delay(
      ceiling.count() - half +
      static_cast<milliseconds::rep>(static_cast<double>(half) * std::clamp(random01, 0.0, 1.0)));
  if (retryAfter) delay = std::max(delay, std::min(*retryAfter, settings.maxRetryAfter));
  return delay;
}

std::optional<std::chrono::milliseconds> ParseRetryAfter(
    std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The number must fill the whole value: "12s" stops at the "s", then fails as a date too.
  if (error == std::errc() && end == value.data() + value.size()) {
    if (seconds < 0) return std::nullopt;
    return std::chrono::milliseconds(std::min<std::int64_t>(seconds, 1'000'000'000) * 1000);
  }
  // IMF-fixdate, the form HTTP servers send: "Sun, 06 Nov 1994 08:49:37 GMT".
  std::tm date{};
  const std::string text(value);
  const char* rest = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &date);
  if (rest == nullptr || *rest != '\0') return std::nullopt;
  const auto at = std::chrono::system_clock::from_time_t(timegm(&date));
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(at - now));
}

}  // namespace quillfen::backends
