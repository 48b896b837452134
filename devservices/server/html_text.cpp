/*
 * Builds the escaped copy in a single pass, so the ampersands it writes are not escaped again;
 * calling it twice on "<" would give "&amp;lt;".
 */
#include "server/html_text.h"

namespace quillfen::devservices {

std::string EscapeHtml(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Bytes of multi-byte UTF-8 characters also pass through here unchanged.
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace quillfen::devservices
