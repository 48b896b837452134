#include "account/jwt.h"

#include <array>
#include <cstdint>

namespace quillfen {

namespace {

// The standard alphabet only: the caller has already mapped base64url's "-" and "_" back.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr auto kDecodeTable = MakeDecodeTable();

// Strict decoding of padded standard base64: "=" only as the last one or two characters,
// and nothing outside the alphabet (no whitespace either).
std::string DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) throw FormatError("JWT payload not a base 64 string.");
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view data = text.substr(0, text.size() - padding);

  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char ch : data) {
    const std::int8_t value = kDecodeTable[static_cast<unsigned char>(ch)];
    if (value < 0) throw FormatError("JWT payload holds a character outside the base 64 alphabet.");
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace

std::string Jwt::DecodePayloadText(std::string_view jwsToken) {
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
  // The bytes are UTF-8 text; the JSON reader rejects invalid sequences.
  return DecodeBase64(payload);
}

JwtPayload::Scopes::Qx Jwt::QxClaims(const JwtPayload& claims) {
  if (!claims.scopes) throw FormatError("JWT claims have no scopes.");
  if (!claims.scopes->qx) throw FormatError("JWT claims have no scopes.qx.");
  return *claims.scopes->qx;
}

}  // namespace quillfen
