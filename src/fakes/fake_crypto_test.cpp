/*
 * Checks that random draws follow the script and then the counter, and that the other calls reach
 * the wrapped object. A stub backend gives a different fixed answer from each method, so a call
 * forwarded to the wrong one shows up as a wrong value. Its random source throws, so a draw that
 * leaked through would fail the test.
 */
#include "fakes/fake_crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace quillfen::fakes {
namespace {

// Stands in for the real backend, to show which calls the fake hands on.
class MarkerCrypto : public Crypto {
 public:
  Bytes AesCbcEncrypt(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                      std::span<const std::uint8_t>) override {
    return {1};
  }
  Bytes AesCbcDecrypt(std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                      std::span<const std::uint8_t>) override {
    return {2};
  }
  Bytes SecureRandomBytes(std::size_t) override { throw std::logic_error("real random used"); }
  std::string Base64Encode(std::span<const std::uint8_t>) override { return "encoded"; }
  Bytes Base64Decode(std::string_view) override { return {3}; }
  Bytes Utf8Encode(std::string_view) override { return {4}; }
  std::string Utf8DecodeLenient(std::span<const std::uint8_t>) override { return "lenient"; }
  std::string Utf8DecodeStrict(std::span<const std::uint8_t>) override { return "strict"; }
};

TEST(FakeCryptoTest, RandomIsScriptedThenCountsAndNeverReachesTheRealSource) {
  MarkerCrypto real;
  FakeCrypto crypto(real);
  crypto.ScriptRandom(Bytes(16, 0xAB));
  crypto.FailNextRandom();
  crypto.ScriptRandom(Bytes(2, 0x01));

  EXPECT_EQ(crypto.SecureRandomBytes(16), Bytes(16, 0xAB));
  // A scripted failure ignores the count asked and leaves the two-byte entry next in the queue.
  EXPECT_THROW(crypto.SecureRandomBytes(16), CryptographicError);
  EXPECT_THROW(crypto.SecureRandomBytes(16), std::logic_error);  // 2 scripted, 16 asked
  // The mismatched entry was used up by its throw, so the queue is empty and the counter starts at
  // 0; the next draw goes on at 3.
  EXPECT_EQ(crypto.SecureRandomBytes(3), (Bytes{0, 1, 2}));
  EXPECT_EQ(crypto.SecureRandomBytes(2), (Bytes{3, 4}));
  EXPECT_THAT(crypto.RandomRequests(), ::testing::ElementsAre(16, 16, 16, 3, 2));
}

TEST(FakeCryptoTest, CipherAndEncodingsAreTheRealImplementations) {
  MarkerCrypto real;
  FakeCrypto crypto(real);
  const Bytes any{9};
  EXPECT_EQ(crypto.AesCbcEncrypt(any, any, any), Bytes{1});
  EXPECT_EQ(crypto.AesCbcDecrypt(any, any, any), Bytes{2});
  EXPECT_EQ(crypto.Base64Encode(any), "encoded");
  EXPECT_EQ(crypto.Base64Decode("x"), Bytes{3});
  EXPECT_EQ(crypto.Utf8Encode("x"), Bytes{4});
  EXPECT_EQ(crypto.Utf8DecodeLenient(any), "lenient");
  EXPECT_EQ(crypto.Utf8DecodeStrict(any), "strict");
}

}  // namespace
}  // namespace quillfen::fakes
