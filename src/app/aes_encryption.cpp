/*
 * Holds the cache key and encrypts text to Base64 AES-CBC output and back through the Crypto
 * passed in. SetKey must come first, and Decrypt needs the IV used for encrypting, which the
 * output does not contain.
 */
#include "app/aes_encryption.h"

#include <utility>

#include "platform/errors.h"

namespace quillfen {

void AesEncryption::SetKey(std::string newKey) {
  const std::size_t size = newKey.size();  // std::string holds the UTF-8 bytes
  // Counts bytes, not characters. The check precedes the assignment, so a rejected key leaves the
  // previous one in place.
  if (size != 16 && size != 24 && size != 32) {
    throw CryptographicError("The cache key must be 16, 24 or 32 bytes, not " +
                             std::to_string(size));
  }
  key = std::move(newKey);
}

Bytes AesEncryption::KeyBytes(Crypto& crypto) {
  if (key.empty()) throw CryptographicError("No cache key is set");
  return crypto.Utf8Encode(key);
}

Bytes AesEncryption::GenerateNewIV(Crypto& crypto) { return crypto.SecureRandomBytes(kIvSize); }

std::string AesEncryption::Encrypt(Crypto& crypto, const std::optional<std::string>& value,
                                   std::span<const std::uint8_t> iv) {
  // Only an absent value is refused; an empty string is encrypted.
  if (!value) throw InvalidArgumentError("Encrypt: the value is absent");
  const Bytes plain = crypto.Utf8Encode(*value);
  return crypto.Base64Encode(crypto.AesCbcEncrypt(KeyBytes(crypto), iv, plain));
}

std::string AesEncryption::Decrypt(Crypto& crypto, std::string_view value,
                                   std::span<const std::uint8_t> iv) {
  const Bytes cipher = crypto.Base64Decode(value);
  return crypto.Utf8DecodeLenient(crypto.AesCbcDecrypt(KeyBytes(crypto), iv, cipher));
}

}  // namespace quillfen
