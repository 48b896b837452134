/*
 * A plain record whose table pairs each JSON member name with the field it fills.
 */
#pragma once
// The token endpoint's answer to the refresh-token grant, by the service's member names.
//   auto response = ReadJsonRecord<RefreshTokenResponse>(request.text());

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "platform/json_record.h"

namespace quillfen {

struct RefreshTokenResponse {
  // An empty optional keeps a value that was never filled apart from an empty string.
  std::optional<std::string> access_token;
  std::optional<std::string> refresh;
  // Not optional: a value that was never filled reads as 0, just like a 0 that was sent.
  std::int32_t expires_in = 0;
  std::optional<std::string> token_type;
  std::optional<std::string> scope;
  std::optional<std::string> country;
  std::optional<std::string> account_id;
  std::optional<std::string> profile_id;

  // A new field needs an entry here as well, or it keeps its default.
  static constexpr auto kJsonFields = std::tuple{
      JsonField("access_token", &RefreshTokenResponse::access_token),
      JsonField("refresh", &RefreshTokenResponse::refresh),
      JsonField("expires_in", &RefreshTokenResponse::expires_in),
      JsonField("token_type", &RefreshTokenResponse::token_type),
      JsonField("scope", &RefreshTokenResponse::scope),
      JsonField("country", &RefreshTokenResponse::country),
      JsonField("account_id", &RefreshTokenResponse::account_id),
      JsonField("profile_id", &RefreshTokenResponse::profile_id),
  };
};

}  // namespace quillfen
