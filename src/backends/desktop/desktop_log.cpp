#include "backends/desktop/desktop_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "backends/desktop/owner_only.h"
#include "platform/errors.h"
#include "platform/iso_time.h"
#include "platform/read_only_disk.h"

namespace quillfen::backends {

namespace {

// Control characters are written as escapes: a line break inside a message must not start
// what looks like a line of its own, and a stored or sent value must not reach the terminal
// as a command (ESC, or the C1 controls U+0080 to U+009F, which a UTF-8 terminal obeys too).
void AppendEscaped(std::string_view message, std::string& out) {
  constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [&](const char* prefix, unsigned char byte) {
    out += prefix;
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  };
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    const auto next = i + 1 < message.size() ? static_cast<unsigned char>(message[i + 1]) : 0;
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      escape("\\x", byte);
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      escape("\\u00", next);
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
}

// The log holds what the app did for whom: a new file is the owner's alone (0600).
std::FILE* OpenFile(const std::filesystem::path& file, bool append) {
  const int fd = OpenOwnerOnly(file, O_WRONLY | (append ? O_APPEND : O_TRUNC));
  if (fd < 0) return nullptr;
  std::FILE* out = ::fdopen(fd, append ? "a" : "w");
  if (!out) ::close(fd);
  return out;
}

}  // namespace

DesktopLog::DesktopLog(const WallClock& clock, const std::filesystem::path& folder,
                       ShouldEchoToStderr echo, const std::string& fileName,
                       DesktopLogLimits limits)
    : clock_(clock), file_(folder / fileName), echo_(echo), limits_(limits) {
  try {
    CreateOwnerOnlyFolders(folder);
  } catch (const std::exception&) {
    // The open below fails then, and names the file.
  }
  out_.reset(OpenFile(file_, true));
  if (!out_) {
    const int error = errno;
    // A read-only disk leaves the terminal, when the log goes there too. The disk is asked
    // only then, and after the open's own error is kept.
    const bool readOnly = error == EROFS || OnReadOnlyDisk(folder);
    if (readOnly && echo_ == ShouldEchoToStderr::Yes) {
      Write(LogLevel::Warning, "The log file " + file_.string() + " cannot be written (" +
                                   std::strerror(EROFS) + "); the log goes to the terminal only");
      return;
    }
    throw IoError("Cannot open the log file " + file_.string() + ": " + std::strerror(error));
  }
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
  out_.reset(OpenFile(file_, limits_.keptFiles > 1));
  fileBytes_ = 0;
}

void DesktopLog::Format(LogLevel level, std::string_view message, std::string& out) const {
  std::string cut;
  if (message.size() > limits_.maxMessageBytes) {
    cut = LogValue(message, limits_.maxMessageBytes);
    message = cut;
  }
  out += IsoUtcMillis(clock_.Now());
  out += ' ';
  out += LogLevelName(level);
  out += ' ';
  AppendEscaped(message, out);
  out += '\n';
}

void DesktopLog::EmitLocked(std::string_view text) {
  if (text.empty()) return;
  if (out_) {
    std::fwrite(text.data(), 1, text.size(), out_.get());
    std::fflush(out_.get());
    fileBytes_ += text.size();
  }
  if (echo_ == ShouldEchoToStderr::Yes) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

void DesktopLog::Write(LogLevel level, std::string_view message) {
  std::string line;
  Format(level, message, line);
  std::lock_guard lock(mutex_);
  if (fileBytes_ > 0 && fileBytes_ + line.size() > limits_.maxFileBytes) RotateLocked();
  EmitLocked(line);
}

void DesktopLog::WriteAll(std::span<const LogLine> lines) {
  std::string text;
  std::vector<std::size_t> ends;  // where each line ends in `text`
  ends.reserve(lines.size());
  for (const auto& line : lines) {
    Format(line.level, line.message, text);
    ends.push_back(text.size());
  }
  std::lock_guard lock(mutex_);
  // The lines that still fit go out together; a line that would take the file past its
  // bound rotates it first, as a single Write would.
  std::size_t from = 0;
  std::size_t last = 0;
  for (const std::size_t end : ends) {
    if (fileBytes_ + (last - from) > 0 && fileBytes_ + (end - from) > limits_.maxFileBytes) {
      EmitLocked(std::string_view(text).substr(from, last - from));
      from = last;
      if (fileBytes_ > 0) RotateLocked();
    }
    last = end;
  }
  EmitLocked(std::string_view(text).substr(from, last - from));
}

}  // namespace quillfen::backends
