#pragma once
// Base64url (RFC 4648 section 5) without padding, as JWS and PKCE write it, over the crypto's
// standard Base64.
//   Base64UrlEncode(crypto, Bytes{0xFB, 0xFF, 0xBF})  ->  "-_-_"

#include <cstdint>
#include <span>
#include <string>

#include "platform/crypto.h"

namespace quillfen {

std::string Base64UrlEncode(Crypto& crypto, std::span<const std::uint8_t> bytes);

}  // namespace quillfen
