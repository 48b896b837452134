#pragma once
// Cryptography and encodings for the session cache: AES-CBC with PKCS#7 padding under a
// caller's key and IV, a secure random source, strict Base64 and UTF-8 checks.
//   auto cipher = crypto.AesCbcEncrypt(key, iv, crypto.Utf8Encode(value));

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace quillfen {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kAesBlockSize = 16;  // also the IV size

// Failures: CryptographicError for a key that is not 16, 24 or 32 bytes, an IV that is not
// 16 bytes, a ciphertext that is not whole blocks or does not unpad, and a random source
// that cannot deliver; FormatError for text that is not Base64 or not UTF-8.
class Crypto {
 public:
  virtual ~Crypto() = default;

  // PKCS#7 always appends 1 to 16 bytes: n plaintext bytes give 16 * (n / 16 + 1).
  virtual Bytes AesCbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                              std::span<const std::uint8_t> plain) = 0;
  // CBC carries no integrity check: a wrong IV garbles only the first block and raises
  // nothing; a wrong key or damaged text is caught only when the last block fails to unpad.
  virtual Bytes AesCbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                              std::span<const std::uint8_t> cipher) = 0;

  // Bytes from the operating system's cryptographically secure generator.
  virtual Bytes SecureRandomBytes(std::size_t count) = 0;

  // Standard alphabet, '=' padding, no line breaks.
  virtual std::string Base64Encode(std::span<const std::uint8_t> bytes) = 0;
  // Strict: only the standard alphabet, a length that is a multiple of 4, padding only at
  // the end, zero unused bits in the last character; no whitespace. Empty text is no bytes.
  virtual Bytes Base64Decode(std::string_view text) = 0;

  // Text is held as UTF-8 bytes. Encode checks that it is well formed (no overlong forms,
  // surrogates or code points above U+10FFFF) and raises FormatError when it is not.
  virtual Bytes Utf8Encode(std::string_view text) = 0;
  // Decodes leniently: each ill-formed sequence becomes U+FFFD (the maximal-subpart rule),
  // because a session decrypted under a wrong IV must still yield text.
  virtual std::string Utf8DecodeLenient(std::span<const std::uint8_t> bytes) = 0;
  // Decodes strictly, raising FormatError on the first ill-formed sequence.
  virtual std::string Utf8DecodeStrict(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace quillfen
