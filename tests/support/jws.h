#pragma once
// Unsigned JWS compact tokens for tests: a header, a base64url payload and a dummy signature.
// The Base64 is the crypto backend's, which quillfen_test_support links.
//   std::string token = testing_jws::Token("account-1", "kav-1");  // scopes.qx.ext_id, acc_id

#include <cstdint>
#include <string>
#include <string_view>

#include "backends/openssl/openssl_crypto.h"
#include "platform/base64url.h"

namespace testing_jws {

inline std::string Base64Url(std::string_view bytes) {
  quillfen::backends::OpenSslCrypto crypto;
  return quillfen::Base64UrlEncode(
      crypto, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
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
