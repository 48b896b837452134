#pragma once
// The back half of the authorisation-code flow: the code is exchanged for tokens at the
// token endpoint with a form POST (RFC 6749 4.1.3, with the PKCE verifier of RFC 7636).
// Blocking; the flow runs it on a worker thread.

#include <atomic>
#include <string>
#include <string_view>

#include "platform/web_view.h"

namespace quillfen::backends {

struct TokenRequest {
  std::string tokenEndpoint;
  std::string code;
  std::string redirectUri;
  std::string clientId;
  std::string codeVerifier;  // empty: sent without one
  long timeoutSeconds = 12;
};

// Error code of failures that have no HTTP status (transport, malformed answers, a
// redirect that carries an error).
inline constexpr std::int64_t kOAuthFlowFailed = -1;

// A token, or an error: the HTTP status with the service's error_description (or error,
// or the start of the body); kOAuthFlowFailed for transport failures. Ends early with
// kOAuthUserCancelled when `cancelled` becomes true.
OAuthFlowOutcome ExchangeAuthorizationCode(const TokenRequest& request,
                                           const std::atomic<bool>& cancelled);

// The outcome for a token endpoint's answer.
OAuthFlowOutcome ParseTokenResponse(long status, std::string_view body);

}  // namespace quillfen::backends
