#pragma once
// Reads the claims of a JWS access token. Neither the signature nor the expiry is checked:
// the token comes straight from the account service and is only mined for the account ids.
// The payload's Base64 is decoded by the platform's crypto.
//   std::optional<std::string> accountId = Jwt::GetQXAccountId<JwtRefreshPayload>(crypto, token);
// A malformed token throws FormatError (or JsonError for a payload that is no JSON object).

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/jwt_payload.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/json_record.h"

namespace quillfen {

class Jwt {
 public:
  // The payload part (the second "."-separated part) decoded from base64url to its text.
  static std::string DecodePayloadText(Crypto& crypto, std::string_view jwsToken);

  template <std::derived_from<JwtPayload> T>
  static T ExtractPayload(Crypto& crypto, std::string_view jwsToken) {
    std::optional<T> claims = ReadJsonRecord<T>(DecodePayloadText(crypto, jwsToken));
    if (!claims) throw FormatError("JWT payload is empty.");
    return std::move(*claims);
  }

  // The text at scopes.qx.ext_id; absent when the claim is. Throws when scopes or scopes.qx
  // is missing.
  template <std::derived_from<JwtPayload> T>
  static std::optional<std::string> GetQXAccountId(Crypto& crypto, std::string_view jwsToken) {
    return QxClaims(ExtractPayload<T>(crypto, jwsToken)).ext_id;
  }

  // The text at scopes.qx.acc_id; absent when the claim is.
  template <std::derived_from<JwtPayload> T>
  static std::optional<std::string> GetKavAccountId(Crypto& crypto, std::string_view jwsToken) {
    return QxClaims(ExtractPayload<T>(crypto, jwsToken)).acc_id;
  }

 private:
  static JwtPayload::Scopes::Qx QxClaims(const JwtPayload& claims);
};

}  // namespace quillfen
