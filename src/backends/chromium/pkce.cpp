/*
 * Makes URL-safe tokens from secure random bytes and hashes a verifier into its S256 challenge
 * with OpenSSL.
 */
#include "backends/chromium/pkce.h"

#include <openssl/evp.h>

#include <memory>

namespace quillfen::backends {

std::string RandomUrlSafeToken(Crypto& crypto, std::size_t bytes) {
  return Base64UrlEncode(crypto, crypto.SecureRandomBytes(bytes));
}

std::string CodeChallengeS256(Crypto& crypto, std::string_view verifier) {
  // Freed by the pointer on the throwing path too.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Stops at the first step that fails, so a null context never reaches OpenSSL.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), verifier.data(), verifier.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw CryptographicError("SHA-256 failed");
  }
  // Only the first `length` bytes are digest: 32 for SHA-256, which encode to 43 characters.
  return Base64UrlEncode(crypto, std::span<const std::uint8_t>(digest, length));
}

}  // namespace quillfen::backends
