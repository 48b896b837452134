#include "account/error_response.h"

namespace quillfen {

ErrorResponse ErrorResponse::ParseResponseForErrorInfo(std::int64_t responseCode,
                                                       std::string_view responseJson) noexcept {
  try {
    if (std::optional<ErrorResponse> parsed = ReadJsonRecord<ErrorResponse>(responseJson))
      return *parsed;
  } catch (...) {
    // Not a JSON object (an HTML page, plain text, malformed JSON): the fallback below.
  }
  ErrorResponse fallback;
  try {
    fallback.code = std::to_string(responseCode);
    fallback.message = std::string(responseJson);
  } catch (...) {
    // Out of memory while copying the body: the document stays without code and message.
  }
  return fallback;
}

}  // namespace quillfen
