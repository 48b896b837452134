#include "backends/openssl/utf8.h"

#include <string>

#include "platform/errors.h"

namespace quillfen::backends {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

struct Lead {
  int length;                          // total bytes of the sequence, 0 when not a lead byte
  std::uint8_t secondLow, secondHigh;  // allowed range of the second byte
};

// Unicode's table of well-formed byte sequences: the second byte's range depends on the
// lead, which is what rules out overlong forms, surrogates and values above U+10FFFF.
Lead LeadOf(std::uint8_t b) {
  if (b <= 0x7F) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string DecodeUtf8(std::span<const std::uint8_t> bytes, OnIllFormed onIllFormed) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Lead lead = LeadOf(bytes[i]);
    // How many bytes from i form a well-formed prefix of the sequence.
    std::size_t good = lead.length == 0 ? 0 : 1;
    for (int k = 1; k < lead.length && i + good < bytes.size(); ++k) {
      const std::uint8_t b = bytes[i + good];
      const bool fits =
          k == 1 ? (b >= lead.secondLow && b <= lead.secondHigh) : (b >= 0x80 && b <= 0xBF);
      if (!fits) break;
      ++good;
    }
    if (lead.length != 0 && good == static_cast<std::size_t>(lead.length)) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), good);
      i += good;
      continue;
    }
    if (onIllFormed == OnIllFormed::Raise) {
      throw FormatError("Ill-formed UTF-8 sequence at byte " + std::to_string(i));
    }
    out += kReplacement;
    i += good == 0 ? 1 : good;  // the maximal subpart, or the one stray byte
  }
  return out;
}

}  // namespace quillfen::backends
