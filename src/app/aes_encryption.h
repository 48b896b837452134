#pragma once
// Keeps the cached session's values unreadable in the preferences store: AES-128-CBC with
// PKCS#7 padding under the cache key setting, ciphertext as Base64 text.
//   const Bytes iv = AesEncryption::GenerateNewIV(crypto);
//   prefs.SetString("AccessToken", AesEncryption::Encrypt(crypto, token, iv));

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/crypto.h"

namespace quillfen {

// Static: no instances. The cipher, the random source and the encodings are the platform's,
// handed in by the caller on every call, so nothing here outlives the backend that serves it.
// Failures are raised, never logged (a message never holds a value or the key):
//   InvalidArgumentError  Encrypt of an absent value
//   FormatError           Decrypt of text that is not Base64; Encrypt of ill-formed UTF-8
//   CryptographicError    a key that is not 16, 24 or 32 bytes (when set), no key set, an IV
//                         that is not 16 bytes, a ciphertext that is not whole blocks or
//                         does not unpad (wrong key, damaged text), a failing random source
class AesEncryption {
 public:
  static constexpr std::size_t kIvSize = kAesBlockSize;

  AesEncryption() = delete;

  // The cache key setting; its UTF-8 bytes are the AES key, without any derivation. Set once
  // before the first call (the deployment's value is 16 decimal digits: AES-128).
  static void SetKey(std::string key);
  static const std::string& Key() { return key; }

  // 16 bytes from the platform's secure random generator.
  static Bytes GenerateNewIV(Crypto& crypto);
  // n UTF-8 bytes of value give 16 * (n / 16 + 1) bytes of ciphertext: 0 to 15 bytes give 24
  // Base64 characters, 16 give 44.
  static std::string Encrypt(Crypto& crypto, const std::optional<std::string>& value,
                             std::span<const std::uint8_t> iv);
  // A wrong IV raises nothing: only the first 16 bytes differ, and ill-formed UTF-8 among
  // them reads as U+FFFD.
  static std::string Decrypt(Crypto& crypto, std::string_view value,
                             std::span<const std::uint8_t> iv);

 private:
  static Bytes KeyBytes(Crypto& crypto);

  static inline std::string key;
};

}  // namespace quillfen
