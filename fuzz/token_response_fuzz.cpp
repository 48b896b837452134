// The token endpoint's answers as the app reads them, on any body: the web view's code exchange
// gives a token exactly for a 2xx object with an access token and a failure naming the status
// otherwise; the silent sign-in's record reads the same body without any other failure.

#include <cstddef>
#include <cstdint>
#include <string>

#include "account/jwt.h"
#include "account/refresh_token_response.h"
#include "backends/chromium/token_exchange.h"
#include "backends/openssl/openssl_crypto.h"
#include "fuzz_check.h"
#include "platform/json.h"
#include "platform/json_record.h"

using namespace quillfen;
using quillfen::fuzz::Check;

namespace {

bool IsObject(std::string_view body) {
  try {
    return ParseJson(body).IsObject();
  } catch (const JsonError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the status, the rest is the body.
  static constexpr std::int64_t kStatuses[] = {200, 201, 204, 299, 0,   199, 300, 302,
                                               400, 401, 403, 404, 429, 500, 503, 600};
  if (size == 0) return 0;
  const std::int64_t status = kStatuses[data[0] % 16];
  const std::string_view body = quillfen::fuzz::AsText(data + 1, size - 1);
  const bool success = status >= 200 && status <= 299;

  const OAuthFlowOutcome outcome = backends::ParseTokenResponse(status, body);
  if (outcome.token) {
    Check(success && IsObject(body), "a token comes only from a 2xx object");
    Check(!outcome.token->accessToken.empty(), "a token has its access token");
    Check(outcome.errorCode == 0 && outcome.errorMessage.empty(), "a token carries no error");
  } else {
    Check(!outcome.errorMessage.empty(), "a failure says what failed");
    Check(outcome.errorCode == (success ? backends::kOAuthFlowFailed : status),
          "a failure carries the status, or the flow's own code for a 2xx answer");
  }

  if (!success) return 0;
  try {
    const std::optional<RefreshTokenResponse> response = ReadJsonRecord<RefreshTokenResponse>(body);
    if (response && response->access_token) {
      backends::OpenSslCrypto crypto;
      (void)Jwt::ExtractPayload<JwtRefreshPayload>(crypto, *response->access_token);
    }
  } catch (const JsonError&) {
  } catch (const FormatError&) {
  }
  return 0;
}
