#pragma once
// The date form of HTTP headers (RFC 1123, always GMT), independent of the process locale.
//   FormatHttpDate(t) == "Sun, 06 Nov 1994 08:49:37 GMT"

#include <chrono>
#include <string>

namespace quillfen {

std::string FormatHttpDate(std::chrono::system_clock::time_point time);

}  // namespace quillfen
