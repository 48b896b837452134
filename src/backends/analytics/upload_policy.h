#pragma once
// What the analytics uploader does with each answer of the service, and how long it waits
// before trying again: exponential back-off with jitter, never shorter than Retry-After.
//   switch (JudgeAnswer(request.result(), request.responseCode())) { ... }

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http_request.h"

namespace quillfen::backends {

enum class UploadVerdict {
  Delivered,  // 2xx: the batch leaves the queue
  Retry,      // no answer, a timeout, 429, 5xx, or anything unexpected: back off, resend
  Split,      // 413: send the batch in smaller parts
  RetryAuth,  // 401, 403: the write key is refused; keep the events, retry slowly
  Drop,       // any other 4xx: this batch can never succeed
};

UploadVerdict JudgeAnswer(HttpResult result, std::int64_t responseCode);

struct BackoffSettings {
  std::chrono::milliseconds base{1000};
  std::chrono::milliseconds max{5 * 60 * 1000};
  // The longest wait a Retry-After may ask for.
  std::chrono::milliseconds maxRetryAfter{60 * 60 * 1000};
};

// The wait after the `failures`-th failure in a row (1 for the first): base doubled per
// earlier failure, capped at max, of which a random half is taken away (`random01` in [0, 1)),
// then raised to `retryAfter` when that is longer.
std::chrono::milliseconds RetryDelay(int failures, double random01,
                                     std::optional<std::chrono::milliseconds> retryAfter,
                                     const BackoffSettings& settings);

// A Retry-After value: delay seconds, or an HTTP date measured from `now`. Nothing when
// the value is neither.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

}  // namespace quillfen::backends
