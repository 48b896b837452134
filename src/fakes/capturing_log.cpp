/*
 * Appends log lines and answers queries about them under one mutex, so threads may write while a
 * test reads. Queries return copies or a plain answer, which later writes or a Clear cannot
 * change.
 */
#include "fakes/capturing_log.h"

namespace quillfen::fakes {

void CapturingLog::Write(LogLevel level, std::string_view message) {
  std::lock_guard lock(mutex_);
  // The text is copied, since a string_view does not keep its characters alive.
  lines_.push_back({level, std::string(message)});
}

std::vector<LogLine> CapturingLog::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> CapturingLog::Messages(LogLevel level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (line.level == level) out.push_back(line.message);
  }
  return out;
}

bool CapturingLog::Contains(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  for (const auto& line : lines_) {
    if (line.message.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void CapturingLog::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace quillfen::fakes
