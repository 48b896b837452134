#pragma once
// Reads the claims of a JWS access token. Neither the signature nor the expiry is checked:
// the token comes straight from the account service and is only mined for the account ids.
//   std::optional<std::string> accountId = Jwt::GetQXAccountId<JwtRefreshPayload>(token);
// A malformed token throws FormatError (or JsonError for a payload that is no JSON object).

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/jwt_payload.h"
#include "platform/errors.h"
#include "platform/json_record.h"

namespace quillfen {

class Jwt {
 public:
  // The payload part (the second "."-separated part) decoded from base64url to its text.
  static std::string DecodePayloadText(std::string_view jwsToken);

  template <std::derived_from<JwtPayload> T>
  static T ExtractPayload(std::string_view jwsToken) {
    std::optional<T> claims = ReadJsonRecord<T>(DecodePayloadText(jwsToken));
    if (!claims) throw FormatError("JWT payload is empty.");
    return std::move(*claims);
  }

  // The text at scopes.qx.ext_id; absent when the claim is. Throws when scopes or scopes.qx
  // is missing.
  template <std::derived_from<JwtPayload> T>
  static std::optional<std::string> GetQXAccountId(std::string_view jwsToken) {
    return QxClaims(ExtractPayload<T>(jwsToken)).ext_id;
  }

  // The text at scopes.qx.acc_id; absent when the claim is.
  template <std::derived_from<JwtPayload> T>
  static std::optional<std::string> GetKavAccountId(std::string_view jwsToken) {
    return QxClaims(ExtractPayload<T>(jwsToken)).acc_id;
  }

 private:
  static JwtPayload::Scopes::Qx QxClaims(const JwtPayload& claims);
};

}  // namespace quillfen
