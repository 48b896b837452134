#pragma once
// The desktop log: "<UTC time> <level> <message>" lines on stderr and appended
// to a log file, each flushed as it is written (the lines of a WriteAll in one write per
// destination). Safe from any thread. The file is
// rotated (quillfen.log, quillfen.log.1, ...) so the log stays a few MB at most.
//   backends::DesktopLog log(wallClock, dataFolder / "logs");

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clocks.h"
#include "platform/log.h"

namespace quillfen::backends {

enum class ShouldEchoToStderr { No, Yes };

struct DesktopLogLimits {
  // A line that would take the file past this starts a new file instead.
  std::uintmax_t maxFileBytes = 4 * 1024 * 1024;
  // Files kept, the one written to included; the oldest goes when a new one starts.
  int keptFiles = 3;
  // A longer message is cut (LogValue), whoever logs it.
  std::size_t maxMessageBytes = 16 * 1024;
};

class DesktopLog : public Log {
 public:
  // Creates the folder if needed; throws IoError naming the file
  // when it cannot be opened for appending.
  DesktopLog(const WallClock& clock, const std::filesystem::path& folder,
             ShouldEchoToStderr echo = ShouldEchoToStderr::Yes,
             const std::string& fileName = "quillfen.log", DesktopLogLimits limits = {});

  void Write(LogLevel level, std::string_view message) override;
  void WriteAll(std::span<const LogLine> lines) override;

  const std::filesystem::path& File() const { return file_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  // Appends the formatted line to `out`.
  void Format(LogLevel level, std::string_view message, std::string& out) const;
  // Under mutex_. Writes `text`, whole lines, to the file and (when echoing) to stderr.
  void EmitLocked(std::string_view text);
  // Under mutex_. Moves each kept file one number up, the oldest out, and opens a new file.
  void RotateLocked();
  std::filesystem::path Numbered(int number) const;

  const WallClock& clock_;  // the lines' time
  std::filesystem::path file_;
  ShouldEchoToStderr echo_;
  DesktopLogLimits limits_;
  std::mutex mutex_;
  std::unique_ptr<std::FILE, FileCloser> out_;  // null when a rotation could not reopen the file
  std::uintmax_t fileBytes_ = 0;
};

}  // namespace quillfen::backends
