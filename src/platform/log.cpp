#include "platform/log.h"

#include <string>

namespace quillfen {

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "unknown";
}

std::string LogValue(std::string_view value, std::size_t maxBytes) {
  if (value.size() <= maxBytes) return std::string(value);
  std::size_t keep = maxBytes;
  // Back off over continuation bytes (10xxxxxx) to the start of the sequence that is cut; a
  // sequence is at most four bytes, so a run of stray ones costs no more than three.
  for (int step = 0; step < 3 && keep > 0; ++step) {
    if ((static_cast<unsigned char>(value[keep]) & 0xC0) != 0x80) break;
    --keep;
  }
  std::string cut(value.substr(0, keep));
  cut += "... [cut from ";
  cut += std::to_string(value.size());
  cut += " bytes]";
  return cut;
}

}  // namespace quillfen
