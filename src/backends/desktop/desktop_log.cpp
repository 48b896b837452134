#include "backends/desktop/desktop_log.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/iso_time.h"

namespace quillfen::backends {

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
  std::string line = IsoUtcMillis(std::chrono::system_clock::now());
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
