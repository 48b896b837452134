/*
 * Checks tokens and challenges against fixed vectors, with real OpenSSL and with a fake whose
 * random bytes are scripted.
 */
#include "backends/chromium/pkce.h"

#include <gtest/gtest.h>

#include <set>

#include "backends/openssl/openssl_crypto.h"
#include "fakes/fake_crypto.h"

namespace quillfen::backends {
namespace {

TEST(PkceTest, ChallengeMatchesTheS256Example) {
  OpenSslCrypto crypto;
  // The worked example of RFC 7636, appendix B.
  EXPECT_EQ(CodeChallengeS256(crypto, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PkceTest, Base64UrlHasNoPaddingAndUrlSafeAlphabet) {
  OpenSslCrypto crypto;
  // One, two and three bytes give 2, 3 and 4 characters, where padding would fill each up to 4.
  // The last row splits into the six-bit values 62, 63, 62, 63, the two whose characters differ
  // from plain Base64.
  const struct {
    Bytes data;
    std::string encoded;
  } kCases[] = {
      {{}, ""},
      {{'f'}, "Zg"},
      {{'f', 'o'}, "Zm8"},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{0xFB, 0xFF, 0xBF}, "-_-_"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(Base64UrlEncode(crypto, c.data), c.encoded);
  }
}

TEST(PkceTest, TokensComeFromTheSecureRandomSource) {
  OpenSslCrypto real;
  fakes::FakeCrypto crypto(real);
  // Three bytes of 0xFB encode to "-_v7". Ten such groups use 30 bytes, and the last two give
  // "-_s", 43 characters in all.
  crypto.ScriptRandom(Bytes(32, 0xFB));
  EXPECT_EQ(RandomUrlSafeToken(crypto, 32), "-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s");
  EXPECT_EQ(crypto.RandomRequests(), std::vector<std::size_t>{32});
  // A failing source must surface as the exception, not as a weaker token.
  crypto.FailNextRandom();
  EXPECT_THROW(RandomUrlSafeToken(crypto, 32), CryptographicError);
}

TEST(PkceTest, TokensAreVerifierSizedAndDistinct) {
  OpenSslCrypto crypto;
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto token = RandomUrlSafeToken(crypto, 32);
    EXPECT_EQ(token.size(), 43u);  // within the verifier's 43..128 characters
    EXPECT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace quillfen::backends
