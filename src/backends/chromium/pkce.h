#pragma once
// Secrets of one authorisation-code flow: the state and the PKCE code verifier from the
// secure random source, and the S256 code challenge derived from the verifier.
//   auto verifier = RandomUrlSafeToken(32);  auto challenge = CodeChallengeS256(verifier);

#include <cstddef>
#include <string>
#include <string_view>

namespace quillfen::backends {

// Base64url without padding of `bytes` random bytes (32 bytes -> 43 characters).
// Throws std::runtime_error when the random source fails.
std::string RandomUrlSafeToken(std::size_t bytes);

// BASE64URL(SHA-256(verifier)), no padding.
std::string CodeChallengeS256(std::string_view verifier);

std::string Base64UrlEncode(std::string_view data);

}  // namespace quillfen::backends
