#pragma once
// The app's log: three levels, messages fixed by their callers.
// Secrets (access and refresh tokens, Authorization values) are never passed to it.
//   log.Info("Cleared player prefs!");

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quillfen {

enum class LogLevel { Info, Warning, Error };

struct LogLine {
  LogLevel level;
  std::string message;
};

class Log {
 public:
  virtual ~Log() = default;
  virtual void Write(LogLevel level, std::string_view message) = 0;
  // Several lines in their order; a log that writes to a file overrides it to write them at once.
  virtual void WriteAll(std::span<const LogLine> lines) {
    for (const auto& line : lines) Write(line.level, line.message);
  }

  void Info(std::string_view message) { Write(LogLevel::Info, message); }
  void Warning(std::string_view message) { Write(LogLevel::Warning, message); }
  void Error(std::string_view message) { Write(LogLevel::Error, message); }
};

std::string_view LogLevelName(LogLevel level);

// The most of one outside value (a query, a header, a name a client sent) that a line quotes.
inline constexpr std::size_t kLogValueMaxBytes = 256;

// `value` as a log line may quote it: whole when it has at most maxBytes bytes, else its first
// maxBytes bytes (a UTF-8 sequence is never split) and a mark that says it was cut and from what:
//   log.Info(LogValue(request.query));  // "a=1&b=xxxx... [cut from 70000 bytes]"
std::string LogValue(std::string_view value, std::size_t maxBytes = kLogValueMaxBytes);

}  // namespace quillfen
