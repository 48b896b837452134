#include "backends/desktop/desktop_log.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace quillfen::backends {
namespace {

// ISO-8601 with milliseconds, e.g. 2024-05-01T12:34:56.789Z.
std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof(text) - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

}  // namespace

DesktopLog::DesktopLog(const std::filesystem::path& folder, ShouldEchoToStderr echo,
                       const std::string& fileName, DesktopLogLimits limits)
    : file_(folder / fileName), echo_(echo), limits_(limits) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);  // a failure shows in the open below
  out_.reset(std::fopen(file_.c_str(), "ae"));
  if (!out_)
    throw std::runtime_error("Cannot open the log file " + file_.string() + ": " +
                             std::strerror(errno));
  std::error_code sizeError;
  fileBytes_ = std::filesystem::file_size(file_, sizeError);
  if (sizeError) fileBytes_ = 0;
}

std::filesystem::path DesktopLog::Numbered(int number) const {
  if (number == 0) return file_;
  std::filesystem::path numbered = file_;
  numbered += "." + std::to_string(number);
  return numbered;
}

void DesktopLog::RotateLocked() {
  out_.reset();
  std::error_code ignored;  // a file that cannot move is written over or left; logging goes on
  std::filesystem::remove(Numbered(limits_.keptFiles - 1), ignored);
  for (int number = limits_.keptFiles - 1; number > 0; --number) {
    std::filesystem::rename(Numbered(number - 1), Numbered(number), ignored);
  }
  out_.reset(std::fopen(file_.c_str(), limits_.keptFiles > 1 ? "ae" : "we"));
  fileBytes_ = 0;
}

void DesktopLog::Write(LogLevel level, std::string_view message) {
  std::string cut;
  if (message.size() > limits_.maxMessageBytes) {
    cut = LogValue(message, limits_.maxMessageBytes);
    message = cut;
  }
  std::string line = UtcNow();
  line += ' ';
  line += LogLevelName(level);
  line += ' ';
  // A line break inside a message must not start what looks like a line of its own.
  for (char c : message) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  std::lock_guard lock(mutex_);
  if (fileBytes_ > 0 && fileBytes_ + line.size() > limits_.maxFileBytes) RotateLocked();
  if (out_) {
    std::fwrite(line.data(), 1, line.size(), out_.get());
    std::fflush(out_.get());
    fileBytes_ += line.size();
  }
  if (echo_ == ShouldEchoToStderr::Yes) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace quillfen::backends
