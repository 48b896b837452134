/*
 * Wraps OpenSSL's C calls for AES-CBC, random bytes and Base64, and turns their return codes into
 * exceptions. Both AES methods go through RunCbc, which checks sizes before OpenSSL gets raw
 * pointers and then runs init, update and final on a fresh context. Base64 text is checked before
 * decoding and the result trimmed after it. The UTF-8 methods hand their work to DecodeUtf8 and
 * differ in how they treat ill-formed input.
 */
#include "backends/openssl/openssl_crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <string>

#include "backends/openssl/utf8.h"

namespace quillfen::backends {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Takes the oldest entry of the thread's error queue and drops the rest, so that a later failure
// is not reported with a leftover reason.
std::string OpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// EVP reads as many key bytes as the cipher needs and is not told how many there are, so the key's
// real size picks the cipher and other sizes throw.
const EVP_CIPHER* CbcFor(std::size_t keySize) {
  switch (keySize) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      throw CryptographicError("AES key must be 16, 24 or 32 bytes, not " +
                               std::to_string(keySize));
  }
}

// EVP counts in int. One block is kept spare so that the padded length fits as well.
int Length(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX) - kAesBlockSize)
    throw CryptographicError("AES input too large");
  return static_cast<int>(size);
}

enum class Direction { Decrypt = 0, Encrypt = 1 };

Bytes RunCbc(Direction direction, std::span<const std::uint8_t> key,
             std::span<const std::uint8_t> iv, std::span<const std::uint8_t> input) {
  const EVP_CIPHER* cipher = CbcFor(key.size());
  if (iv.size() != kAesBlockSize) {
    throw CryptographicError("AES IV must be 16 bytes, not " + std::to_string(iv.size()));
  }
  // PKCS#7 adds 1 to 16 bytes even to empty input, so a real ciphertext has at least one whole
  // block.
  if (direction == Direction::Decrypt && (input.empty() || input.size() % kAesBlockSize != 0)) {
    throw CryptographicError("AES ciphertext must be a non-empty multiple of 16 bytes, not " +
                             std::to_string(input.size()));
  }
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) throw CryptographicError("AES: " + OpenSslReason());
  // Padding stays on: PKCS#7 is the EVP default for CBC.
  if (EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), iv.data(),
                        static_cast<int>(direction)) != 1) {
    throw CryptographicError("AES: " + OpenSslReason());
  }
  // Encryption grows the data by up to one block: 20 bytes give 16 from the update and 16 from the
  // final call. Decrypting those 32 gives 16 and then 4, since the update holds back the last
  // block until its padding can be removed.
  Bytes output(input.size() + kAesBlockSize);
  int written = 0;
  if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                       Length(input.size())) != 1) {
    throw CryptographicError("AES: " + OpenSslReason());
  }
  int last = 0;
  if (EVP_CipherFinal_ex(context.get(), output.data() + written, &last) != 1) {
    // The message is fixed, so the queue is emptied here; otherwise OpenSslReason could return
    // this entry for a later failure.
    ERR_clear_error();
    throw CryptographicError(direction == Direction::Decrypt
                                 ? "AES: padding is invalid and cannot be removed"
                                 : "AES: final block failed");
  }
  output.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
  return output;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// EVP_DecodeBlock skips leading and trailing whitespace, decodes padding as zero bits and
// reports the padded length; so the text is checked here first and the padding removed after.
std::size_t CheckBase64(std::string_view text) {
  if (text.size() % 4 != 0) throw FormatError("Base64 text length is not a multiple of 4");
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  // A '=' before the counted padding has no Base64 value and is refused here, so "A===" fails at
  // 1.
  for (std::size_t i = 0; i + padding < text.size(); ++i) {
    if (Base64Value(text[i]) < 0)
      throw FormatError("Invalid Base64 character at " + std::to_string(i));
  }
  if (padding > 0) {
    // The bits that the padding leaves unused in the last data character must be zero,
    // so that every byte string has exactly one encoding.
    const int last = Base64Value(text[text.size() - padding - 1]);
    // 'h' is 33, which leaves a 1 in the low four bits, so "Zh==" is refused, while "Zg==" passes
    // with 'g' as 32.
    if ((padding == 1 && (last & 0x03) != 0) || (padding == 2 && (last & 0x0F) != 0)) {
      throw FormatError("Base64 text has non-zero padding bits");
    }
  }
  return padding;
}

}  // namespace

Bytes OpenSslCrypto::AesCbcEncrypt(std::span<const std::uint8_t> key,
                                   std::span<const std::uint8_t> iv,
                                   std::span<const std::uint8_t> plain) {
  return RunCbc(Direction::Encrypt, key, iv, plain);
}

Bytes OpenSslCrypto::AesCbcDecrypt(std::span<const std::uint8_t> key,
                                   std::span<const std::uint8_t> iv,
                                   std::span<const std::uint8_t> cipher) {
  return RunCbc(Direction::Decrypt, key, iv, cipher);
}

Bytes OpenSslCrypto::SecureRandomBytes(std::size_t count) {
  Bytes bytes(count);
  if (count > static_cast<std::size_t>(INT_MAX))
    throw CryptographicError("Too many random bytes requested");
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw CryptographicError("Secure random source failed: " + OpenSslReason());
  }
  return bytes;
}

std::string OpenSslCrypto::Base64Encode(std::span<const std::uint8_t> bytes) {
  // Three bytes become four characters, so this bound keeps the encoded length within the int that
  // EVP_EncodeBlock returns.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX) / 4 * 3)
    throw FormatError("Too much data for Base64");
  // The extra character takes the NUL that EVP_EncodeBlock writes but does not count: 5 bytes need
  // 8 + 1, then shrink to 8.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

Bytes OpenSslCrypto::Base64Decode(std::string_view text) {
  const std::size_t padding = CheckBase64(text);
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw FormatError("Base64 text too long");
  Bytes bytes(text.size() / 4 * 3);
  const int written =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) {
    throw FormatError("Invalid Base64 text");
  }
  // "Zg==" decodes to 3 bytes; the 2 that come from padding are cut, leaving 1.
  bytes.resize(bytes.size() - padding);
  return bytes;
}

Bytes OpenSslCrypto::Utf8Encode(std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  // The decoded copy is dropped: the call serves to throw FormatError on ill-formed text. What
  // passes is already UTF-8 and is copied byte for byte.
  DecodeUtf8({data, text.size()}, OnIllFormed::Raise);
  return Bytes(data, data + text.size());
}

std::string OpenSslCrypto::Utf8DecodeLenient(std::span<const std::uint8_t> bytes) {
  return DecodeUtf8(bytes, OnIllFormed::Replace);
}

std::string OpenSslCrypto::Utf8DecodeStrict(std::span<const std::uint8_t> bytes) {
  return DecodeUtf8(bytes, OnIllFormed::Raise);
}

}  // namespace quillfen::backends
