#pragma once
// Secrets of one authorisation-code flow: the state and the PKCE code verifier from the
// secure random source, and the S256 code challenge derived from the verifier (RFC 7636).
//   auto verifier = RandomUrlSafeToken(crypto, 32);
//   auto challenge = CodeChallengeS256(crypto, verifier);

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base64url.h"
#include "platform/crypto.h"

namespace quillfen::backends {

// Base64url without padding of `bytes` random bytes (32 bytes -> 43 characters).
// Raises the random source's CryptographicError when it cannot deliver.
std::string RandomUrlSafeToken(Crypto& crypto, std::size_t bytes);

// BASE64URL(SHA-256(verifier)), no padding.
std::string CodeChallengeS256(Crypto& crypto, std::string_view verifier);

}  // namespace quillfen::backends
