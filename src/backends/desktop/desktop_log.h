#pragma once
// The desktop log: "<UTC time> <level> <message>" lines on stderr and appended
// to a log file, each flushed as it is written. Safe from any thread.
//   backends::DesktopLog log(dataFolder / "logs");

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/log.h"

namespace quillfen::backends {

enum class ShouldEchoToStderr { No, Yes };

class DesktopLog : public Log {
 public:
  // Creates the folder if needed; throws std::runtime_error naming the file
  // when it cannot be opened for appending.
  explicit DesktopLog(const std::filesystem::path& folder,
                      ShouldEchoToStderr echo = ShouldEchoToStderr::Yes,
                      const std::string& fileName = "quillfen.log");

  void Write(LogLevel level, std::string_view message) override;

  const std::filesystem::path& File() const { return file_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  std::filesystem::path file_;
  ShouldEchoToStderr echo_;
  std::mutex mutex_;
  std::unique_ptr<std::FILE, FileCloser> out_;
};

}  // namespace quillfen::backends
