/*
 * Rewrites the crypto's standard Base64 text as unpadded Base64url: the single byte 0xFB gives
 * "+w==", then "-w".
 */
#include "platform/base64url.h"

namespace quillfen {

std::string Base64UrlEncode(Crypto& crypto, std::span<const std::uint8_t> bytes) {
  std::string text = crypto.Base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace quillfen
