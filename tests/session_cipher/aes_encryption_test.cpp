// The session cache's cipher on the real AES-CBC: its formats (lengths, what a wrong IV does)
// only show with a real cipher, which the fakes deliberately do not have.

#include "app/aes_encryption.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "backends/openssl/openssl_crypto.h"
#include "platform/errors.h"

namespace quillfen {
namespace {

constexpr const char* kKey = "4711080215926535";

Bytes CountingIv() {
  Bytes iv(AesEncryption::kIvSize);
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(i);
  return iv;
}

// The kind of error `action` raises, by the failure types' names; "none" when it returns.
std::string ErrorKind(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const InvalidArgumentError& e) {
    if (message) *message = e.what();
    return "InvalidArgumentError";
  } catch (const FormatError& e) {
    if (message) *message = e.what();
    return "FormatError";
  } catch (const CryptographicError& e) {
    if (message) *message = e.what();
    return "CryptographicError";
  } catch (const std::exception& e) {
    if (message) *message = e.what();
    return std::string("other: ") + e.what();
  }
  return "none";
}

class AesEncryptionTest : public ::testing::Test {
 protected:
  void SetUp() override { AesEncryption::SetKey(kKey); }
  backends::OpenSslCrypto crypto;
};

TEST_F(AesEncryptionTest, TheKeyIsTheSettingsOwnBytesWithoutDerivation) {
  // The same key, IV and text through the openssl command line tool:
  //   openssl enc -aes-128-cbc -K <hex of "4711080215926535"> -iv 000102...0f -base64
  EXPECT_EQ(AesEncryption::Encrypt(crypto, "session value", CountingIv()),
            "Nu1RCbVamGt+nt+dq1YKVQ==");
  EXPECT_EQ(AesEncryption::Encrypt(crypto, "", CountingIv()), "AEsnOfQM+4poIFpz/RIA6A==");
  EXPECT_EQ(AesEncryption::Decrypt(crypto, "Nu1RCbVamGt+nt+dq1YKVQ==", CountingIv()),
            "session value");
}

TEST_F(AesEncryptionTest, RoundTripsWithOneBlockOfPaddingPerValue) {
  struct Case {
    const char* name;
    std::string value;
    std::size_t base64Length;
  };
  const Case kCases[] = {
      {"empty", "", 24},
      {"ASCII", "eyJhbGciOiJSUzI1NiJ9.e30.c2ln", 44},
      {"15 bytes", std::string(15, 'x'), 24},
      {"16 bytes", std::string(16, 'x'), 44},
      {"17 bytes", std::string(17, 'x'), 44},
      {"32 bytes", std::string(32, 'x'), 64},
      // Lengths count UTF-8 bytes, not characters: eight two-byte letters fill a block.
      {"16 bytes in 8 non-ASCII letters", "\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc", 44},
      {"non-ASCII, 15 bytes", "Zo\u00eb \u6771\u4eac\U0001F3AE", 24},
  };
  const Bytes iv = AesEncryption::GenerateNewIV(crypto);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string cipher = AesEncryption::Encrypt(crypto, c.value, iv);
    EXPECT_EQ(cipher.size(), c.base64Length);
    EXPECT_EQ(cipher.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(AesEncryption::Decrypt(crypto, cipher, iv), c.value);
  }
}

TEST_F(AesEncryptionTest, FreshIvsDifferSoTheSameValueNeverEncryptsTheSameTwice) {
  const Bytes first = AesEncryption::GenerateNewIV(crypto);
  const Bytes second = AesEncryption::GenerateNewIV(crypto);
  ASSERT_EQ(first.size(), 16u);
  ASSERT_EQ(second.size(), 16u);
  EXPECT_NE(first, second);
  EXPECT_NE(AesEncryption::Encrypt(crypto, "account-1", first),
            AesEncryption::Encrypt(crypto, "account-1", second));
}

TEST_F(AesEncryptionTest, AWrongIvGarblesOnlyTheFirstBlockIntoReplacementCharacters) {
  const std::string value = std::string(16, 'a') + " and the rest of the value";
  const Bytes iv = CountingIv();
  // Flipping the top bit of every IV byte flips it in every byte of the first block:
  // 'a' (0x61) comes out as 0xE1, a lead byte without its continuation bytes.
  Bytes otherIv = iv;
  for (auto& b : otherIv) b ^= 0x80;
  const std::string cipher = AesEncryption::Encrypt(crypto, value, iv);

  std::string expected;
  for (int i = 0; i < 16; ++i) expected += "\uFFFD";
  expected += " and the rest of the value";
  EXPECT_EQ(AesEncryption::Decrypt(crypto, cipher, otherIv), expected);
}

TEST_F(AesEncryptionTest, EveryFailureRaisesItsOwnKindWithoutTheValueInItsMessage) {
  const Bytes iv = CountingIv();
  const std::string cipher = AesEncryption::Encrypt(crypto, "a member's access token", iv);
  std::string damaged = cipher;
  damaged[damaged.size() - 4] = damaged[damaged.size() - 4] == 'A' ? 'B' : 'A';  // last block
  // Whole blocks that decrypt well, and a part block after them that must not be dropped.
  Bytes overlong = crypto.Base64Decode(cipher);
  overlong.insert(overlong.end(), {1, 2, 3, 4});
  const std::string partBlock = crypto.Base64Encode(overlong);
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* kind;
    std::string secret;  // must not show in the message
  };
  const Case kCases[] = {
      {"absent value", [&] { AesEncryption::Encrypt(crypto, std::nullopt, iv); },
       "InvalidArgumentError", ""},
      {"ill-formed UTF-8 value", [&] { AesEncryption::Encrypt(crypto, "tok\xC3(en", iv); },
       "FormatError", "tok"},
      {"IV of 15 bytes", [&] { AesEncryption::Encrypt(crypto, "token", Bytes(15, 0)); },
       "CryptographicError", "token"},
      {"not Base64", [&] { AesEncryption::Decrypt(crypto, "secret-token!!!!", iv); }, "FormatError",
       "secret-token"},
      {"Base64 with a line break",
       [&] { AesEncryption::Decrypt(crypto, cipher.substr(0, 20) + "\n" + cipher.substr(20), iv); },
       "FormatError", cipher},
      {"Base64 of less than a block", [&] { AesEncryption::Decrypt(crypto, "QUJD", iv); },
       "CryptographicError", ""},
      {"empty text", [&] { AesEncryption::Decrypt(crypto, "", iv); }, "CryptographicError", ""},
      {"whole blocks and 4 bytes more", [&] { AesEncryption::Decrypt(crypto, partBlock, iv); },
       "CryptographicError", partBlock},
      {"damaged last block", [&] { AesEncryption::Decrypt(crypto, damaged, iv); },
       "CryptographicError", damaged},
      {"another key",
       [&] {
         AesEncryption::SetKey("9999999999999999");
         AesEncryption::Decrypt(crypto, cipher, iv);
       },
       "CryptographicError", cipher},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AesEncryption::SetKey(kKey);
    std::string message;
    EXPECT_EQ(ErrorKind(c.action, &message), c.kind);
    if (!c.secret.empty()) {
      EXPECT_EQ(message.find(c.secret), std::string::npos) << message;
    }
    EXPECT_EQ(message.find(kKey), std::string::npos) << message;
  }
}

TEST_F(AesEncryptionTest, AKeyOfAnotherSizeIsRefusedWhenSetAndTheOldOneStays) {
  const Bytes iv = CountingIv();
  const std::string cipher = AesEncryption::Encrypt(crypto, "value", iv);
  for (const std::string bad : {"", "123456789012345", "12345678901234567", "0123456789abcdef0"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ErrorKind([&] { AesEncryption::SetKey(bad); }), "CryptographicError");
    EXPECT_EQ(AesEncryption::Key(), kKey);
  }
  EXPECT_EQ(AesEncryption::Decrypt(crypto, cipher, iv), "value");
  for (const std::string& good : {std::string(24, '1'), std::string(32, '2')}) {
    SCOPED_TRACE(good.size());
    AesEncryption::SetKey(good);
    EXPECT_EQ(AesEncryption::Decrypt(crypto, AesEncryption::Encrypt(crypto, "value", iv), iv),
              "value");
  }
}

}  // namespace
}  // namespace quillfen
