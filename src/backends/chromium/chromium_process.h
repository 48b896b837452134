#pragma once
// One Chromium process with its DevTools pipe: commands go in on the child's fd 3,
// answers and events come out on fd 4, each message terminated by a NUL byte. A reader
// thread hands every message to a callback. Knows nothing of the messages' content.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillfen::backends {

// The Chromium executable: `configured` if it names one (a path, or a name looked up on
// PATH), else "chromium" or "chromium-browser" on PATH; nullopt when none is executable.
std::optional<std::string> FindChromium(std::string_view configured);

class ChromiumProcess {
 public:
  // Both run on the reader thread; onClosed once, after the last message.
  using MessageHandler = std::function<void(std::string message)>;
  using CloseHandler = std::function<void()>;

  // Spawns without a shell in a process group of its own; stdin and stdout are /dev/null,
  // stderr goes to `stderrPath` (empty: /dev/null), and no other descriptor than the pipe
  // is passed on. Throws std::runtime_error.
  ChromiumProcess(const std::string& executable, const std::vector<std::string>& arguments,
                  const std::string& stderrPath, MessageHandler onMessage, CloseHandler onClosed);
  // Stop(), then releases the pipe.
  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  // Any thread; false once the pipe is gone.
  bool Send(std::string_view message);
  // Whether the browser closed its end of the pipe within `timeout`.
  bool WaitForClose(std::chrono::milliseconds timeout);
  bool Closed() const;
  pid_t pid() const { return pid_; }
  // Waits a moment for the browser to exit (the owner has sent Browser.close), kills its
  // process group if it has not, and joins the reader: no callback runs after it. Idempotent.
  void Stop();

 private:
  void Read();
  bool Reap(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  MessageHandler onMessage_;
  CloseHandler onClosed_;
  std::mutex writeMutex_;
  mutable std::mutex mutex_;
  std::condition_variable closedChanged_;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace quillfen::backends
