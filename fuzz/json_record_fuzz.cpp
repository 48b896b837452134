// The JSON reader and the record readers on any text: malformed text is a JsonError and
// nothing else, a document read back from its own writing is the same document, and the
// service's records fill from any object.

#include <cstddef>
#include <cstdint>
#include <string>

#include "account/error_response.h"
#include "account/jwt_payload.h"
#include "account/refresh_token_response.h"
#include "fuzz_check.h"
#include "platform/json.h"
#include "platform/json_record.h"

using namespace quillfen;
using quillfen::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quillfen::fuzz::AsText(data, size);
  JsonValue document;
  try {
    document = ParseJson(text);
  } catch (const JsonError& error) {
    // An error says where and what, never the text: bytes that only input can bring (control
    // characters, non-ASCII) never show in it.
    for (const char c : std::string_view(error.what())) {
      const auto byte = static_cast<unsigned char>(c);
      Check(byte >= 0x20 && byte < 0x7f, "a JSON error is plain text of its own");
    }
    return 0;
  }
  const std::string written = WriteJson(document);
  const JsonValue reread = ParseJson(written);
  Check(reread == document, "a written document reads back the same");
  Check(WriteJson(reread) == written, "writing is stable");

  if (document.IsObject()) {
    Check(WriteJsonRecord(RecordFromJsonValue<RefreshTokenResponse>(document)) ==
              WriteJsonRecord(ReadJsonRecord<RefreshTokenResponse>(text).value()),
          "reading text and reading its value agree");
    (void)ReadJsonRecord<JwtRefreshPayload>(text);
    (void)ReadJsonRecord<ErrorResponse>(text);
  } else {
    try {
      (void)ReadJsonRecord<RefreshTokenResponse>(text);
      Check(false, "text that is no object gives no record");
    } catch (const JsonError&) {
    }
  }
  return 0;
}
