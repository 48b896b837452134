#pragma once
// The claims of an access token, as the account service writes them. The member names are the
// service's JSON member names; scopes.qx holds the two account ids the session cache keeps.

#include <optional>
#include <string>
#include <tuple>

#include "platform/json_record.h"

namespace quillfen {

struct JwtPayload {
  struct Scopes {
    struct Qx {
      std::optional<std::string> acc_id;  // the Kav account id
      std::optional<std::string> ext_id;  // the Ostravel account id
      static constexpr auto kJsonFields =
          std::tuple{JsonField("acc_id", &Qx::acc_id), JsonField("ext_id", &Qx::ext_id)};
    };
    std::optional<Qx> qx;
    static constexpr auto kJsonFields = std::tuple{JsonField("qx", &Scopes::qx)};
  };

  std::optional<std::string> anonymous_id;
  std::optional<std::string> client_id;
  std::optional<std::string> client_tag;
  std::optional<std::string> country;
  std::optional<std::string> kav_user_id;
  std::optional<std::string> exp;  // a JSON number arrives as its decimal text
  std::optional<std::string> jti;
  std::optional<std::string> maturity;
  std::optional<std::string> oauth_scope;
  std::optional<Scopes> scopes;
  std::optional<std::string> status;
  std::optional<std::string> tnt;

  static constexpr auto kJsonFields = std::tuple{
      JsonField("anonymous_id", &JwtPayload::anonymous_id),
      JsonField("client_id", &JwtPayload::client_id),
      JsonField("client_tag", &JwtPayload::client_tag),
      JsonField("country", &JwtPayload::country),
      JsonField("kav_user_id", &JwtPayload::kav_user_id),
      JsonField("exp", &JwtPayload::exp),
      JsonField("jti", &JwtPayload::jti),
      JsonField("maturity", &JwtPayload::maturity),
      JsonField("oauth_scope", &JwtPayload::oauth_scope),
      JsonField("scopes", &JwtPayload::scopes),
      JsonField("status", &JwtPayload::status),
      JsonField("tnt", &JwtPayload::tnt),
  };
};

// The claims type of access tokens obtained through the refresh-token grant.
struct JwtRefreshPayload : JwtPayload {};

}  // namespace quillfen
