#include "account/form_data.h"

namespace quillfen {

namespace {

// Only the unreserved characters of RFC 3986 go out as they are. Every form decoder turns
// "%XX" back into its byte, so encoding more than needed is always safe, while leaving a byte
// plain is not: "+" would read back as a space, "%" would start an escape, "&" and "=" would
// split the field, and "*", "!" or "'" are sub-delimiters that some servers treat specially.
// Space is "%20" rather than "+", which every decoder reads the same way.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string PercentEncodeFormComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (IsUnreserved(byte)) {
      encoded.push_back(ch);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

std::string EncodeFormBody(const FormData& form) {
  std::string body;
  for (const auto& [name, value] : form.Fields()) {
    if (!body.empty()) body.push_back('&');
    body += PercentEncodeFormComponent(name);
    body.push_back('=');
    body += PercentEncodeFormComponent(value);
  }
  return body;
}

}  // namespace quillfen
