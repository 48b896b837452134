/*
 * Checks OpenSslCrypto against published vectors, by round trips and with damaged input. Cases sit
 * in tables, and SCOPED_TRACE adds the case's name or value to a failure, so that a loop tells
 * which row broke. Failures are told apart by type: CryptographicError for AES, FormatError for
 * Base64 and UTF-8.
 */
#include "backends/openssl/openssl_crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quillfen::backends {
namespace {

// Takes two digits a byte, so "2b7e" gives 0x2b and 0x7e; an odd last digit is dropped.
Bytes Hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// NIST SP 800-38A, F.2: the four CBC blocks for AES-128, -192 and -256.
constexpr const char* kNistIv = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kNistPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

TEST(OpenSslCryptoTest, CbcMatchesNistVectorsAndAppendsOnePaddingBlock) {
  struct Case {
    const char* name;
    const char* key;
    const char* cipher;
  };
  const Case kCases[] = {
      {"AES-128", "2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"AES-192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"AES-256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  OpenSslCrypto crypto;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes cipher = crypto.AesCbcEncrypt(Hex(c.key), Hex(kNistIv), Hex(kNistPlain));
    // The 64 bytes of plaintext fill whole blocks and so gain a full block of padding, 80 in all.
    // The published vectors have no padding, so only the first 64 are compared; decrypting all 80
    // shows that the extra block is removed.
    ASSERT_EQ(cipher.size(), 80u);
    EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 64), Hex(c.cipher));
    EXPECT_EQ(crypto.AesCbcDecrypt(Hex(c.key), Hex(kNistIv), cipher), Hex(kNistPlain));
  }
}

TEST(OpenSslCryptoTest, CiphertextLengthFollowsPkcs7AndRoundTrips) {
  OpenSslCrypto crypto;
  const Bytes key = Of("0123456789012345");
  const Bytes iv = crypto.SecureRandomBytes(16);
  // The lengths sit on both sides of a block boundary: 15 bytes give 16, but 16 give 32, because a
  // full block still gets padding.
  for (const std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
    SCOPED_TRACE(n);
    const Bytes plain(n, 0x41);
    const Bytes cipher = crypto.AesCbcEncrypt(key, iv, plain);
    EXPECT_EQ(cipher.size(), 16 * (n / 16 + 1));
    EXPECT_EQ(crypto.AesCbcDecrypt(key, iv, cipher), plain);
  }
}

// CBC XORs the IV into the first block alone. The 40 bytes of text put the padding in the third
// block, so it stays valid and decryption succeeds, with each of the first 16 bytes changed by 1
// XOR 2 = 3.
TEST(OpenSslCryptoTest, WrongIvGarblesOnlyTheFirstBlock) {
  OpenSslCrypto crypto;
  const Bytes key = Of("0123456789012345");
  const Bytes plain = Of("a session value that spans three blocks.");
  const Bytes cipher = crypto.AesCbcEncrypt(key, Bytes(16, 1), plain);
  const Bytes decrypted = crypto.AesCbcDecrypt(key, Bytes(16, 2), cipher);
  ASSERT_EQ(decrypted.size(), plain.size());
  EXPECT_NE(Bytes(decrypted.begin(), decrypted.begin() + 16),
            Bytes(plain.begin(), plain.begin() + 16));
  EXPECT_EQ(Bytes(decrypted.begin() + 16, decrypted.end()), Bytes(plain.begin() + 16, plain.end()));
}

TEST(OpenSslCryptoTest, BadParametersAndDamagedCiphertextRaiseCryptographicError) {
  OpenSslCrypto crypto;
  const Bytes key = Of("0123456789012345");
  const Bytes iv(16, 7);
  const Bytes good = crypto.AesCbcEncrypt(key, iv, Of("twenty bytes of text"));  // 32 bytes
  Bytes tampered = good;
  // CBC XORs each ciphertext block into the next plaintext block, so a bit flipped in byte 15
  // flips the same bit in byte 31 of the padded plaintext.
  tampered[15] ^= 0x01;  // turns the last block's 0x0c padding bytes into one 0x0d: bad
  Bytes truncated(good.begin(), good.end() - 1);
  struct Case {
    const char* name;
    Bytes key, iv, cipher;
  };
  // A wrong key shows only through the padding of the garbled last block, which could be valid by
  // chance. Key, IV and text are fixed here, so the outcome is the same on each run.
  const Case kCases[] = {
      {"15-byte key", Of("012345678901234"), iv, good},
      {"17-byte key", Of("01234567890123456"), iv, good},
      {"empty key", {}, iv, good},
      {"15-byte IV", key, Bytes(15, 7), good},
      {"17-byte IV", key, Bytes(17, 7), good},
      {"empty ciphertext", key, iv, {}},
      {"ciphertext not whole blocks", key, iv, truncated},
      {"tampered ciphertext", key, iv, tampered},
      {"wrong key", Of("5432109876543210"), iv, good},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(crypto.AesCbcDecrypt(c.key, c.iv, c.cipher), CryptographicError);
  }
  EXPECT_THROW(crypto.AesCbcEncrypt(Of("short"), iv, Of("x")), CryptographicError);
  EXPECT_THROW(crypto.AesCbcEncrypt(key, Bytes(8, 0), Of("x")), CryptographicError);
}

TEST(OpenSslCryptoTest, SecureRandomBytesHaveTheRequestedLengthAndDiffer) {
  OpenSslCrypto crypto;
  for (const std::size_t n : {0u, 1u, 16u, 33u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(crypto.SecureRandomBytes(n).size(), n);
  }
  const Bytes first = crypto.SecureRandomBytes(16);
  EXPECT_NE(first, crypto.SecureRandomBytes(16));
  // Rules out a buffer filled with one repeated value, which the length checks would let through.
  EXPECT_NE(first, Bytes(16, first[0]));
}

TEST(OpenSslCryptoTest, Base64MatchesRfc4648AndRoundTrips) {
  struct Case {
    Bytes bytes;
    const char* text;
  };
  // 0xfb 0xff splits into 62, 63 and 60, which covers both '+' and '/'. The three zero bytes show
  // that real zeros are kept, unlike those that padding decodes to.
  const Case kCases[] = {
      {{}, ""},
      {Of("f"), "Zg=="},
      {Of("fo"), "Zm8="},
      {Of("foo"), "Zm9v"},
      {Of("foob"), "Zm9vYg=="},
      {Of("fooba"), "Zm9vYmE="},
      {Of("foobar"), "Zm9vYmFy"},
      {{0xfb, 0xff}, "+/8="},
      {{0x00, 0x00, 0x00}, "AAAA"},
  };
  OpenSslCrypto crypto;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(crypto.Base64Encode(c.bytes), c.text);
    EXPECT_EQ(crypto.Base64Decode(c.text), c.bytes);
  }
}

TEST(OpenSslCryptoTest, InvalidBase64RaisesFormatError) {
  // Strings with whitespace fail on their length, "Zh==" and "Zm9=" on leftover bits, "Zm=v" and
  // "Zg==Zg==" on a '=' before the end, and '-' and '_' as characters outside this alphabet.
  const char* kCases[] = {
      "Zg=",  "Zg",   "Z",    "Zh==",     "Zm9=",     "Zm9v\n", " Zm9v", "Zm9v ",
      "Zm=v", "====", "A===", "Zm9v====", "Zg==Zg==", "Zm9-",   "Zm9_",  "Zm9vYmFy=",
  };
  OpenSslCrypto crypto;
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(crypto.Base64Decode(text), FormatError);
  }
  // The length is given because a plain C string would end at the NUL, leaving "Zm" to fail on its
  // length instead of on the character.
  EXPECT_THROW(crypto.Base64Decode(std::string_view("Zm\0v", 4)), FormatError);
}

TEST(OpenSslCryptoTest, Utf8IsCheckedStrictlyAndReplacedLeniently) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string bytes;
    bool wellFormed;
    std::string lenient;
  };
  // One replacement stands for the longest prefix that could still have become a valid sequence,
  // or for a single byte when there is none. E2 82 is such a prefix and yields one; after E0 the
  // byte 80 is out of range, so E0 80 AF yields three.
  const Case kCases[] = {
      {"empty", "", true, ""},
      {"ASCII", "hello", true, "hello"},
      {"two to four bytes", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true,
       "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"stray continuation", "a\x80z", false, "a" + r + "z"},
      {"invalid byte", "a\xFFz", false, "a" + r + "z"},
      {"overlong slash", "\xC0\xAF", false, r + r},
      {"overlong three bytes", "\xE0\x80\xAF", false, r + r + r},
      {"surrogate", "\xED\xA0\x80", false, r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r},
      {"truncated at end", "\xE2\x82", false, r},
      {"truncated before ASCII",
       "\xE2\x82"
       "A",
       false, r + "A"},
      {"truncated four-byte", "\xF0\x9F\x98z", false, r + "z"},
  };
  OpenSslCrypto crypto;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Of(c.bytes);
    EXPECT_EQ(crypto.Utf8DecodeLenient(bytes), c.lenient);
    if (c.wellFormed) {
      EXPECT_EQ(crypto.Utf8DecodeStrict(bytes), c.bytes);
      EXPECT_EQ(crypto.Utf8Encode(c.bytes), bytes);
    } else {
      EXPECT_THROW(crypto.Utf8DecodeStrict(bytes), FormatError);
      EXPECT_THROW(crypto.Utf8Encode(c.bytes), FormatError);
    }
  }
}

}  // namespace
}  // namespace quillfen::backends
