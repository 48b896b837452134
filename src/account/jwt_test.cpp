#include "account/jwt.h"

#include <gtest/gtest.h>

#include <string>

#include "backends/openssl/openssl_crypto.h"
#include "platform/json.h"
#include "support/jws.h"

namespace quillfen {
namespace {

backends::OpenSslCrypto crypto;

// Standard base64 with padding.
std::string Base64(const std::string& bytes) {
  return crypto.Base64Encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

using testing_jws::Base64Url;

const std::string kHeader = Base64Url(R"({"alg":"RS256","typ":"JWT"})");

std::string Token(const std::string& claims) {
  return kHeader + "." + Base64Url(claims) + ".c2lnbmF0dXJl";
}

std::string Claims(const std::string& padding = "") {
  return R"({"scopes":{"qx":{"acc_id":"A","ext_id":"E"}},"country":"GB")" + padding + "}";
}

TEST(JwtTest, PayloadDecodesWhateverItsLengthModuloFour) {
  // Claims padded until their base64url form has each length class.
  for (std::size_t wanted : {0u, 2u, 3u}) {
    SCOPED_TRACE(wanted);
    std::string extra;
    while (Base64Url(Claims(extra)).size() % 4 != wanted)
      extra = R"(,"x":")" + std::string(extra.size() % 7 + 1, 'p') + "\"";
    const std::string token = Token(Claims(extra));
    EXPECT_EQ(Jwt::GetQXAccountId<JwtPayload>(crypto, token), "E");
    EXPECT_EQ(Jwt::GetKavAccountId<JwtPayload>(crypto, token), "A");
  }
}

TEST(JwtTest, MalformedTokensFailWithTheirStepsMessage) {
  struct Case {
    const char* name;
    std::string token;
    const char* message;
  };
  const Case kCases[] = {
      {"no dot", Base64Url(Claims()), "JWT has no payload part."},
      {"empty text", "", "JWT has no payload part."},
      {"payload of length 4n+1", kHeader + ".abcde.sig", "JWT payload not a base 64 string."},
      {"character outside the alphabet", kHeader + ".ab*d.sig",
       "JWT payload holds a character outside the base 64 alphabet."},
      {"padding inside the payload", kHeader + ".ab=c.sig",
       "JWT payload holds a character outside the base 64 alphabet."},
      {"whitespace", kHeader + ".ab d.sig",
       "JWT payload holds a character outside the base 64 alphabet."},
      // "e30" is "{}"; "e31" sets a bit that no encoder leaves set after the last byte.
      {"unused bits set in the last character", kHeader + ".e31.sig",
       "JWT payload holds a character outside the base 64 alphabet."},
      {"empty payload", kHeader + "..sig", "JWT payload is empty."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      Jwt::ExtractPayload<JwtPayload>(crypto, c.token);
      ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(JwtTest, PayloadThatIsNoJsonObjectFails) {
  for (const char* payload : {"[1,2]", "not json", "\"text\""}) {
    SCOPED_TRACE(payload);
    EXPECT_THROW(Jwt::ExtractPayload<JwtPayload>(crypto, Token(payload)), JsonError);
  }
}

TEST(JwtTest, DashAndUnderscoreDecodeLikeTheirStandardCharacters) {
  // "~~~" encodes to "fn5+" and "???" to "Pz8/" here, so "-" and "_" both appear in base64url.
  const std::string claims = R"({"jti":"~~~???>>>"})";
  const std::string url = Base64Url(claims);
  ASSERT_NE(url.find('-'), std::string::npos);
  ASSERT_NE(url.find('_'), std::string::npos);
  const JwtPayload payload = Jwt::ExtractPayload<JwtPayload>(crypto, kHeader + "." + url + ".sig");
  EXPECT_EQ(payload.jti, R"(~~~???>>>)");
  // Its standard form, padding included, reads the same.
  std::string standard = Base64(claims);
  EXPECT_EQ(Jwt::ExtractPayload<JwtPayload>(crypto, kHeader + "." + standard + ".sig").jti,
            payload.jti);
}

TEST(JwtTest, TokenWithoutSignaturePartDecodes) {
  const std::string token = kHeader + "." + Base64Url(Claims());
  EXPECT_EQ(Jwt::GetQXAccountId<JwtRefreshPayload>(crypto, token), "E");
  EXPECT_EQ(Jwt::GetKavAccountId<JwtRefreshPayload>(crypto, token), "A");
}

TEST(JwtTest, ClaimsAreReadByTheirNamesAndExtraClaimsIgnored) {
  const std::string claims =
      R"({"anonymous_id":"an","client_id":"ci","client_tag":"ct","country":"GB",)"
      R"("kav_user_id":"ku","exp":1700000000,"jti":"j","maturity":"m","oauth_scope":"os",)"
      R"("status":"s","tnt":"t","unknown":{"deep":[1,2]},"Country":"XX",)"
      R"("scopes":{"qx":{"acc_id":"A","ext_id":"E","more":1},"other":{}}})";
  const JwtRefreshPayload p = Jwt::ExtractPayload<JwtRefreshPayload>(crypto, Token(claims));
  EXPECT_EQ(p.anonymous_id, "an");
  EXPECT_EQ(p.client_id, "ci");
  EXPECT_EQ(p.client_tag, "ct");
  EXPECT_EQ(p.country, "GB");  // case-sensitive: "Country" is another member
  EXPECT_EQ(p.kav_user_id, "ku");
  EXPECT_EQ(p.exp, "1700000000");  // a numeric exp is carried as its decimal text
  EXPECT_EQ(p.jti, "j");
  EXPECT_EQ(p.maturity, "m");
  EXPECT_EQ(p.oauth_scope, "os");
  EXPECT_EQ(p.status, "s");
  EXPECT_EQ(p.tnt, "t");
  ASSERT_TRUE(p.scopes && p.scopes->qx);
  EXPECT_EQ(p.scopes->qx->acc_id, "A");
  EXPECT_EQ(p.scopes->qx->ext_id, "E");
}

TEST(JwtTest, IdsNeedScopesAndQxButNotTheIdsThemselves) {
  struct Case {
    const char* name;
    const char* claims;
    bool fails;
    std::optional<std::string> accountId;
    std::optional<std::string> kavId;
  };
  const Case kCases[] = {
      {"no scopes", R"({"country":"GB"})", true, {}, {}},
      {"scopes not an object", R"({"scopes":"qx"})", true, {}, {}},
      {"no qx", R"({"scopes":{}})", true, {}, {}},
      {"no ids", R"({"scopes":{"qx":{}}})", false, std::nullopt, std::nullopt},
      {"only the Kav id", R"({"scopes":{"qx":{"acc_id":"A"}}})", false, std::nullopt, "A"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string token = Token(c.claims);
    if (c.fails) {
      EXPECT_THROW(Jwt::GetQXAccountId<JwtPayload>(crypto, token), FormatError);
      EXPECT_THROW(Jwt::GetKavAccountId<JwtPayload>(crypto, token), FormatError);
    } else {
      EXPECT_EQ(Jwt::GetQXAccountId<JwtPayload>(crypto, token), c.accountId);
      EXPECT_EQ(Jwt::GetKavAccountId<JwtPayload>(crypto, token), c.kavId);
    }
  }
}

}  // namespace
}  // namespace quillfen
