#include "account/jwt.h"

namespace quillfen {

std::string Jwt::DecodePayloadText(Crypto& crypto, std::string_view jwsToken) {
  const std::size_t firstDot = jwsToken.find('.');
  if (firstDot == std::string_view::npos) throw FormatError("JWT has no payload part.");
  const std::size_t secondDot = jwsToken.find('.', firstDot + 1);
  std::string payload(jwsToken.substr(firstDot + 1, secondDot == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : secondDot - firstDot - 1));
  for (char& ch : payload) {
    if (ch == '-') ch = '+';
    if (ch == '_') ch = '/';
  }
  switch (payload.size() % 4) {
    case 2:
      payload += "==";
      break;
    case 3:
      payload += "=";
      break;
    case 1:
      throw FormatError("JWT payload not a base 64 string.");
    default:
      break;
  }
  // The platform's decoder is strict: it also refuses a last character whose unused bits are
  // set, which no encoder writes.
  Bytes bytes;
  try {
    bytes = crypto.Base64Decode(payload);
  } catch (const FormatError&) {
    throw FormatError("JWT payload holds a character outside the base 64 alphabet.");
  }
  // The bytes are UTF-8 text; the JSON reader rejects invalid sequences.
  return {bytes.begin(), bytes.end()};
}

JwtPayload::Scopes::Qx Jwt::QxClaims(const JwtPayload& claims) {
  if (!claims.scopes) throw FormatError("JWT claims have no scopes.");
  if (!claims.scopes->qx) throw FormatError("JWT claims have no scopes.qx.");
  return *claims.scopes->qx;
}

}  // namespace quillfen
