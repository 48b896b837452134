#pragma once
// A log that keeps every line it is given, for tests to read.

#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"

namespace quillfen::fakes {

struct LogLine {
  LogLevel level;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

class CapturingLog : public Log {
 public:
  void Write(LogLevel level, std::string_view message) override;

  std::vector<LogLine> Lines() const;
  std::vector<std::string> Messages(LogLevel level) const;
  bool Contains(std::string_view fragment) const;
  void Clear();

 private:
  mutable std::mutex mutex_;  // the HTTP server thread and client workers log too
  std::vector<LogLine> lines_;
};

}  // namespace quillfen::fakes
