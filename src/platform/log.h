#pragma once
// The app's log: three levels, messages fixed by their callers.
// Secrets (access and refresh tokens, Authorization values) are never passed to it.
//   log.Info("Cleared player prefs!");

#include <string_view>

namespace quillfen {

enum class LogLevel { Info, Warning, Error };

class Log {
 public:
  virtual ~Log() = default;
  virtual void Write(LogLevel level, std::string_view message) = 0;

  void Info(std::string_view message) { Write(LogLevel::Info, message); }
  void Warning(std::string_view message) { Write(LogLevel::Warning, message); }
  void Error(std::string_view message) { Write(LogLevel::Error, message); }
};

std::string_view LogLevelName(LogLevel level);

}  // namespace quillfen
