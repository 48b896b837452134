#pragma once
// The back half of the authorisation-code flow: the code is exchanged for tokens at the
// token endpoint with a form POST (RFC 6749 4.1.3, with the PKCE verifier of RFC 7636),
// sent through the HTTP request facility and polled on the main thread.
//   TokenExchange exchange(http, request);  ...  if (auto outcome = exchange.Poll()) ...

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_request.h"
#include "platform/web_view.h"

namespace quillfen::backends {

struct TokenRequest {
  std::string tokenEndpoint;
  std::string code;
  std::string redirectUri;
  std::string clientId;
  std::string codeVerifier;  // empty: sent without one
  int timeoutSeconds = 12;
};

// Error code of failures that have no HTTP status (transport, malformed answers, a
// redirect that carries an error).
inline constexpr std::int64_t kOAuthFlowFailed = -1;

// One exchange: the request is sent when it is constructed and aborted when it is
// destroyed unfinished. Main thread.
class TokenExchange {
 public:
  TokenExchange(HttpRequestFacility& http, const TokenRequest& request);

  // Once the request has finished: a token, or an error — the HTTP status with the
  // service's error_description (or error, or the start of the body), kOAuthFlowFailed for
  // transport failures and unreadable answers. Nothing before.
  std::optional<OAuthFlowOutcome> Poll() const;

 private:
  std::unique_ptr<HttpRequest> request_;
};

// The outcome for a token endpoint's answer.
OAuthFlowOutcome ParseTokenResponse(std::int64_t status, std::string_view body);

}  // namespace quillfen::backends
