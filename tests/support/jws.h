#pragma once
// Unsigned JWS compact tokens for tests: a header, a base64url payload and a dummy signature.
//   std::string token = testing_jws::Token("account-1", "kav-1");  // scopes.qx.ext_id, acc_id

#include <cstdint>
#include <string>
#include <string_view>

namespace testing_jws {

inline std::string Base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  return out;  // unpadded, as JWS writes it
}

inline std::string TokenWithPayload(std::string_view payloadJson) {
  return Base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." + Base64Url(payloadJson) +
         ".c2lnbmF0dXJl";
}

inline std::string Token(const std::string& accountId, const std::string& kavId) {
  return TokenWithPayload(R"({"country":"GB","exp":1893456000,"scopes":{"qx":{"acc_id":")" + kavId +
                          R"(","ext_id":")" + accountId + R"("}}})");
}

}  // namespace testing_jws
