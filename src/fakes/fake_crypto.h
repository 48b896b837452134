#pragma once
// Crypto for tests: a scripted, deterministic secure-random source in front of a real
// implementation that does the AES, Base64 and UTF-8 work. Deliberately no fake cipher:
// the cache's formats (lengths, wrong-IV behaviour) only show with real AES-CBC.
//   backends::OpenSslCrypto real;  fakes::FakeCrypto crypto(real);
//   crypto.ScriptRandom(Bytes(16, 0xAB));

#include <cstddef>
#include <deque>
#include <vector>

#include "platform/crypto.h"

namespace quillfen::fakes {

class FakeCrypto : public Crypto {
 public:
  explicit FakeCrypto(Crypto& real) : real_(real) {}

  // The next SecureRandomBytes call returns exactly these bytes; asking for another
  // count than scripted is a test error and raises std::logic_error.
  void ScriptRandom(Bytes bytes);
  // The next SecureRandomBytes call raises CryptographicError.
  void FailNextRandom();
  // The counts asked of SecureRandomBytes, in order.
  const std::vector<std::size_t>& RandomRequests() const { return randomRequests_; }

  // Scripted bytes first; otherwise a running counter (00 01 02 ...), so that any two
  // unscripted draws differ and every run draws the same.
  Bytes SecureRandomBytes(std::size_t count) override;

  Bytes AesCbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                      std::span<const std::uint8_t> plain) override;
  Bytes AesCbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                      std::span<const std::uint8_t> cipher) override;
  std::string Base64Encode(std::span<const std::uint8_t> bytes) override;
  Bytes Base64Decode(std::string_view text) override;
  Bytes Utf8Encode(std::string_view text) override;
  std::string Utf8DecodeLenient(std::span<const std::uint8_t> bytes) override;
  std::string Utf8DecodeStrict(std::span<const std::uint8_t> bytes) override;

 private:
  struct Draw {
    Bytes bytes;
    bool fails = false;
  };
  Crypto& real_;
  std::deque<Draw> scripted_;
  std::vector<std::size_t> randomRequests_;
  std::uint8_t counter_ = 0;
};

}  // namespace quillfen::fakes
