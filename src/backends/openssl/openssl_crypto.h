#pragma once
// Cryptography and encodings on OpenSSL 3: EVP AES-CBC, RAND_bytes, EVP Base64 behind a
// strict check; UTF-8 is checked by our own decoder (OpenSSL has no public one).
//   backends::OpenSslCrypto crypto;

#include "platform/crypto.h"

namespace quillfen::backends {

// Stateless: every call makes and frees its own cipher context. Safe from any thread.
class OpenSslCrypto : public Crypto {
 public:
  Bytes AesCbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                      std::span<const std::uint8_t> plain) override;
  Bytes AesCbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                      std::span<const std::uint8_t> cipher) override;
  Bytes SecureRandomBytes(std::size_t count) override;
  std::string Base64Encode(std::span<const std::uint8_t> bytes) override;
  Bytes Base64Decode(std::string_view text) override;
  Bytes Utf8Encode(std::string_view text) override;
  std::string Utf8DecodeLenient(std::span<const std::uint8_t> bytes) override;
  std::string Utf8DecodeStrict(std::span<const std::uint8_t> bytes) override;
};

}  // namespace quillfen::backends
