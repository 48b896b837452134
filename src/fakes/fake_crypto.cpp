/*
 * Serves random draws from a queue that tests fill in advance and falls back to a byte counter
 * once the queue is empty, while cipher and encoding calls go straight to the wrapped
 * implementation. Scripted values and scripted failures share one queue, so they come out in the
 * order they were set up.
 */
#include "fakes/fake_crypto.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace quillfen::fakes {

void FakeCrypto::ScriptRandom(Bytes bytes) { scripted_.push_back({std::move(bytes), false}); }

void FakeCrypto::FailNextRandom() { scripted_.push_back({{}, true}); }

Bytes FakeCrypto::SecureRandomBytes(std::size_t count) {
  // Logged before anything can throw, so failed and mismatched draws are listed too.
  randomRequests_.push_back(count);
  if (scripted_.empty()) {
    Bytes bytes(count);
    // The counter carries over between draws and wraps from 255 to 0.
    for (auto& b : bytes) b = counter_++;
    return bytes;
  }
  Draw draw = std::move(scripted_.front());
  // Popped before the checks, so a failing or mismatched entry is used up.
  scripted_.pop_front();
  if (draw.fails) throw CryptographicError("Scripted secure random failure");
  if (draw.bytes.size() != count) {
    throw std::logic_error("FakeCrypto: " + std::to_string(count) + " random bytes asked, " +
                           std::to_string(draw.bytes.size()) + " scripted");
  }
  return draw.bytes;
}

Bytes FakeCrypto::AesCbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                std::span<const std::uint8_t> plain) {
  return real_.AesCbcEncrypt(key, iv, plain);
}

Bytes FakeCrypto::AesCbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                std::span<const std::uint8_t> cipher) {
  return real_.AesCbcDecrypt(key, iv, cipher);
}

std::string FakeCrypto::Base64Encode(std::span<const std::uint8_t> bytes) {
  return real_.Base64Encode(bytes);
}

Bytes FakeCrypto::Base64Decode(std::string_view text) { return real_.Base64Decode(text); }

Bytes FakeCrypto::Utf8Encode(std::string_view text) { return real_.Utf8Encode(text); }

std::string FakeCrypto::Utf8DecodeLenient(std::span<const std::uint8_t> bytes) {
  return real_.Utf8DecodeLenient(bytes);
}

std::string FakeCrypto::Utf8DecodeStrict(std::span<const std::uint8_t> bytes) {
  return real_.Utf8DecodeStrict(bytes);
}

}  // namespace quillfen::fakes
