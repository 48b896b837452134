#pragma once
// Points in time as the logs, the analytics events and the stand-ins write them: ISO 8601 in
// UTC with milliseconds.
//   log line: IsoUtcMillis(wallClock.Now()) + " info ..."

#include <chrono>
#include <string>

namespace quillfen {

// "2026-12-23T17:51:57.123Z"
std::string IsoUtcMillis(std::chrono::system_clock::time_point time);

}  // namespace quillfen
