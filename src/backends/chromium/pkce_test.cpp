#include "backends/chromium/pkce.h"

#include <gtest/gtest.h>

#include <set>

namespace quillfen::backends {
namespace {

TEST(PkceTest, ChallengeMatchesTheS256Example) {
  // The worked example of RFC 7636, appendix B.
  EXPECT_EQ(CodeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PkceTest, Base64UrlHasNoPaddingAndUrlSafeAlphabet) {
  EXPECT_EQ(Base64UrlEncode(""), "");
  EXPECT_EQ(Base64UrlEncode("f"), "Zg");
  EXPECT_EQ(Base64UrlEncode("fo"), "Zm8");
  EXPECT_EQ(Base64UrlEncode("foo"), "Zm9v");
  EXPECT_EQ(Base64UrlEncode("\xFB\xFF\xBF"), "-_-_");
}

TEST(PkceTest, TokensAreVerifierSizedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto token = RandomUrlSafeToken(32);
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
