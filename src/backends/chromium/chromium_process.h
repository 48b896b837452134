#pragma once
// One Chromium process with its DevTools pipe: commands go in on the child's fd 3,
// answers and events come out on fd 4, each message terminated by a NUL byte. A reader
// thread hands every message to a callback. Knows nothing of the messages' content.
// The browser does not outlive this process: it gets SIGTERM when the thread that started it
// ends (so start it on one that lives as long as the process, the main thread), and the
// pipe closing tells it too. Its own helpers end with it.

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

// A profile folder for one browser, quillfen-chromium-XXXXXX in the temporary folder, removed
// with this object (after the browser has exited). The folder holds a lock file that this
// process keeps locked: a folder whose lock nobody holds was left by a process that ended
// without removing it (killed, crashed), and such folders of this user are removed when the
// next one is made. A folder of a live process, or one without the lock file, is left alone.
// Throws std::runtime_error.
class TemporaryProfile {
 public:
  TemporaryProfile();
  ~TemporaryProfile();
  TemporaryProfile(const TemporaryProfile&) = delete;
  TemporaryProfile& operator=(const TemporaryProfile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lock_ = -1;
};

class ChromiumProcess {
 public:
  // Both run on the reader thread; onClosed once, after the last message.
  using MessageHandler = std::function<void(std::string message)>;
  using CloseHandler = std::function<void()>;

  // Spawns without a shell in a process group of its own; stdin and stdout are /dev/null,
  // stderr goes to `stderrPath` (empty: /dev/null), and no other descriptor than the pipe
  // is passed on. Throws std::runtime_error, also when the executable cannot be run.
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
  // process group if it has not, waits until no process of the group is left, and joins
  // the reader: no callback runs after it. Idempotent.
  void Stop();

 private:
  void Read();
  bool Reap(std::chrono::milliseconds timeout);
  void EndGroup();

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
