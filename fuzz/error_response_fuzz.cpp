// The error-document reader on any response body: it never fails, and a body that is not a
// JSON object comes back as the fallback document, the body unchanged as its message.

#include <cstddef>
#include <cstdint>
#include <string>

#include "account/error_response.h"
#include "fuzz_check.h"
#include "platform/json.h"

using quillfen::ErrorResponse;
using quillfen::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = quillfen::fuzz::AsText(data, size);
  // The first bytes choose the response code, so negative and large codes are tried too.
  std::int64_t responseCode = 400;
  if (size >= 2) responseCode = static_cast<std::int16_t>(data[0] << 8 | data[1]);
  const ErrorResponse document = ErrorResponse::ParseResponseForErrorInfo(responseCode, body);

  bool isObject = false;
  try {
    isObject = !body.empty() && quillfen::ParseJson(body).IsObject();
  } catch (const quillfen::JsonError&) {
  }
  if (!isObject) {
    Check(document.code == std::to_string(responseCode), "the fallback code is the status");
    Check(document.message == body, "the fallback message is the body unchanged");
    Check(!document.class_ && !document.href_ && !document.links_ && !document.actions_,
          "the fallback has nothing else");
  }
  return 0;
}
