#include "backends/chromium/chromium_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/thread_name.h"

extern char** environ;

namespace quillfen::backends {
namespace {

bool IsExecutableFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> OnPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (IsExecutableFile(path)) return path;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

std::runtime_error SystemError(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

// A socket pair rather than pipes, so that a write to a browser that has gone fails with
// EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in the whole process.
void MakePair(int fds[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    throw SystemError("Cannot create the DevTools pipe", errno);
  }
}

struct SpawnResources {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnResources() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnResources() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnResources(const SpawnResources&) = delete;
  SpawnResources& operator=(const SpawnResources&) = delete;
};

}  // namespace

std::optional<std::string> FindChromium(std::string_view configured) {
  if (!configured.empty()) return OnPath(configured);
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (auto found = OnPath(name)) return found;
  }
  return std::nullopt;
}

ChromiumProcess::ChromiumProcess(const std::string& executable,
                                 const std::vector<std::string>& arguments,
                                 const std::string& stderrPath, MessageHandler onMessage,
                                 CloseHandler onClosed)
    : onMessage_(std::move(onMessage)), onClosed_(std::move(onClosed)) {
  int commands[2];
  int answers[2];
  MakePair(commands);
  try {
    MakePair(answers);
  } catch (...) {
    close(commands[0]);
    close(commands[1]);
    throw;
  }
  // The child's ends are moved above fd 4 first, so that the dup2 onto 3 and 4 below can
  // never overwrite one of them.
  const int childIn = fcntl(commands[1], F_DUPFD_CLOEXEC, 10);
  const int childOut = fcntl(answers[1], F_DUPFD_CLOEXEC, 10);
  close(commands[1]);
  close(answers[1]);
  toBrowser_ = commands[0];
  fromBrowser_ = answers[0];
  const auto closeChildEnds = [&] {
    if (childIn >= 0) close(childIn);
    if (childOut >= 0) close(childOut);
  };
  if (childIn < 0 || childOut < 0) {
    const int error = errno;
    closeChildEnds();
    close(toBrowser_);
    close(fromBrowser_);
    throw SystemError("Cannot create the DevTools pipe", error);
  }

  int error = 0;
  {
    SpawnResources spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, 2,
                                     stderrPath.empty() ? "/dev/null" : stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&spawn.actions, childIn, 3);
    posix_spawn_file_actions_adddup2(&spawn.actions, childOut, 4);
    // Only the standard streams and the pipe: the browser must not hold the app's sockets
    // (a listener kept open by it blocks the next bind of the port) or files, whichever of
    // them lack close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 5);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
    posix_spawnattr_setflags(
        &spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    error = posix_spawn(&pid_, executable.c_str(), &spawn.actions, &spawn.attributes, argv.data(),
                        environ);
  }
  closeChildEnds();
  if (error != 0) {
    close(toBrowser_);
    close(fromBrowser_);
    throw SystemError("Cannot start " + executable, error);
  }
  reader_ = std::thread([this] {
    NameThisThread("devtools-pipe");
    Read();
  });
}

ChromiumProcess::~ChromiumProcess() {
  Stop();
  close(toBrowser_);
  close(fromBrowser_);
}

void ChromiumProcess::Stop() {
  if (!reader_.joinable()) return;
  WaitForClose(std::chrono::seconds(5));
  if (!Reap(std::chrono::seconds(2))) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Helpers of the browser that outlived it.
  kill(-pid_, SIGKILL);
  shutdown(fromBrowser_, SHUT_RDWR);
  shutdown(toBrowser_, SHUT_RDWR);
  reader_.join();
}

bool ChromiumProcess::Reap(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // NOTE: a child's exit cannot be waited for with a deadline without a signal handler or
    // pidfd; a short poll in the destructor is the simple honest alternative.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ChromiumProcess::Send(std::string_view message) {
  std::lock_guard lock(writeMutex_);
  std::string framed(message);
  framed.push_back('\0');
  std::size_t sent = 0;
  while (sent < framed.size()) {
    const ssize_t n = send(toBrowser_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void ChromiumProcess::Read() {
  std::string buffer;
  char chunk[64 * 1024];
  while (true) {
    const ssize_t n = read(fromBrowser_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\0', start)) != std::string::npos; start = end + 1) {
      onMessage_(buffer.substr(start, end - start));
    }
    buffer.erase(0, start);
  }
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  closedChanged_.notify_all();
  onClosed_();
}

bool ChromiumProcess::WaitForClose(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return closedChanged_.wait_for(lock, timeout, [this] { return closed_; });
}

bool ChromiumProcess::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace quillfen::backends
