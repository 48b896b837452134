#include "backends/chromium/chromium_process.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// A descriptor of the parent, moved above the child's fixed numbers (0 to 4) so that the
// child's dup2 onto them can never overwrite one of its sources.
int OpenHigh(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return high;
}

// Between fork and exec only async-signal-safe calls: everything is prepared before.
[[noreturn]] void ExecChild(pid_t parent, const int (&streams)[5], int errorPipe,
                            const char* executable, char* const* argv, char* const* envp) {
  // The browser must end with the app even when the app is killed outright; a parent that
  // died before this line would never send the signal. SIGTERM, not SIGKILL: the browser then
  // shuts down as it does when the system does, and its helpers go with it.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
  setpgid(0, 0);
  for (int fd = 0; fd < 5; ++fd) {
    if (dup2(streams[fd], fd) < 0) _exit(127);
  }
  // Only the standard streams, the pipe and the error pipe (close-on-exec): the browser must
  // not hold the app's sockets (a listener kept open by it blocks the next bind of the port)
  // or files, whichever of them lack close-on-exec.
  syscall(SYS_close_range, 5U, static_cast<unsigned>(errorPipe) - 1, 0U);
  syscall(SYS_close_range, static_cast<unsigned>(errorPipe) + 1, ~0U, 0U);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) {
    sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(executable, argv, envp);
  const int error = errno;
  [[maybe_unused]] const auto written = write(errorPipe, &error, sizeof error);
  _exit(127);
}

constexpr const char* kProfilePrefix = "quillfen-chromium-";
constexpr const char* kProfileLock = "quillfen.lock";

// The browser's environment. A browser on a temporary profile keeps its own temporary files
// in it too: what it leaves when it is ended outright (killed with the app) then goes with the
// profile instead of staying in the temporary folder.
std::vector<std::string> BrowserEnvironment(const std::vector<std::string>& arguments) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  // The browser keeps crash reports and caches below HOME; an empty or relative one would put
  // them in the folder the app was started from. The user's own home folder stands in.
  const auto home = std::find_if(environment.begin(), environment.end(),
                                 [](const std::string& e) { return e.starts_with("HOME="); });
  if (home == environment.end() || !home->starts_with("HOME=/")) {
    if (home != environment.end()) environment.erase(home);
    passwd entry{};
    passwd* user = nullptr;
    std::vector<char> text(16 * 1024);
    if (getpwuid_r(getuid(), &entry, text.data(), text.size(), &user) == 0 && user != nullptr &&
        user->pw_dir != nullptr && user->pw_dir[0] == '/')
      environment.push_back(std::string("HOME=") + user->pw_dir);
  }
  constexpr std::string_view kProfileArgument = "--user-data-dir=";
  for (const auto& argument : arguments) {
    if (!argument.starts_with(kProfileArgument)) continue;
    const std::filesystem::path profile = argument.substr(kProfileArgument.size());
    if (!profile.filename().string().starts_with(kProfilePrefix)) continue;
    std::error_code error;
    if (!std::filesystem::create_directory(profile / "tmp", error) && error) continue;
    std::erase_if(environment, [](const std::string& e) { return e.starts_with("TMPDIR="); });
    environment.push_back("TMPDIR=" + (profile / "tmp").string());
  }
  return environment;
}

// A profile folder of this user whose lock file nobody holds: its process has ended without
// removing it. Removed under the lock, so that two removers do not race.
void RemoveIfAbandoned(const std::filesystem::path& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    return;
  }
  const int lock = open((folder / kProfileLock).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0) return;
  if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  close(lock);
}

}  // namespace

std::optional<std::string> FindChromium(std::string_view configured) {
  if (!configured.empty()) return OnPath(configured);
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (auto found = OnPath(name)) return found;
  }
  return std::nullopt;
}

TemporaryProfile::TemporaryProfile() {
  const auto temporary = std::filesystem::temp_directory_path();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(temporary, error)) {
    if (entry.path().filename().string().starts_with(kProfilePrefix)) {
      RemoveIfAbandoned(entry.path());
    }
  }
  std::string pattern = (temporary / (std::string(kProfilePrefix) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    throw SystemError("Cannot create a profile folder for Chromium", errno);
  path_ = pattern;
  // Locked before it gets its name, so that no other process ever sees the lock file free.
  const std::string staged = path_ + "/" + kProfileLock + ".new";
  lock_ = open(staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (lock_ < 0 || flock(lock_, LOCK_EX) != 0 ||
      rename(staged.c_str(), (path_ + "/" + kProfileLock).c_str()) != 0) {
    const int failure = errno;
    if (lock_ >= 0) close(lock_);
    std::filesystem::remove_all(path_, error);
    throw SystemError("Cannot lock the profile folder for Chromium", failure);
  }
}

TemporaryProfile::~TemporaryProfile() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  close(lock_);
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
  toBrowser_ = commands[0];
  fromBrowser_ = answers[0];
  int errorPipe[2] = {-1, -1};
  // Never through a symlink in the log's place, which would append the browser's output to
  // whatever file it names.
  int log = OpenHigh(stderrPath.empty() ? "/dev/null" : stderrPath.c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW);
  const int logError = errno;
  // A read-only disk (where the log's folder could not be made either) costs the browser's
  // output, not the browser.
  if (log < 0 && (logError == EROFS || logError == ENOENT)) log = OpenHigh("/dev/null", O_WRONLY);
  // The child's descriptors 0 to 4, all above 4 here.
  int streams[5] = {
      OpenHigh("/dev/null", O_RDONLY),         OpenHigh("/dev/null", O_WRONLY),        log,
      fcntl(commands[1], F_DUPFD_CLOEXEC, 10), fcntl(answers[1], F_DUPFD_CLOEXEC, 10),
  };
  int failure = 0;
  for (const int fd : streams) {
    if (fd < 0 && failure == 0) failure = errno;
  }
  // Its write end above the child's numbers too; exec closes it, so that a read of nothing
  // means the browser runs and four bytes are the errno of a failed exec.
  if (failure == 0 && pipe2(errorPipe, O_CLOEXEC) == 0) {
    const int high = fcntl(errorPipe[1], F_DUPFD_CLOEXEC, 10);
    close(errorPipe[1]);
    errorPipe[1] = high;
  }
  if (failure == 0 && (errorPipe[0] < 0 || errorPipe[1] < 0)) failure = errno;
  close(commands[1]);
  close(answers[1]);
  const auto closeChildEnds = [&] {
    for (const int fd : streams) {
      if (fd >= 0) close(fd);
    }
    if (errorPipe[1] >= 0) close(errorPipe[1]);
  };
  const auto giveUp = [&](const std::string& what, int error) {
    closeChildEnds();
    if (errorPipe[0] >= 0) close(errorPipe[0]);
    close(toBrowser_);
    close(fromBrowser_);
    throw SystemError(what, error);
  };
  if (log < 0) giveUp("Cannot open the browser's log file " + stderrPath, logError);
  if (failure != 0) giveUp("Cannot create the DevTools pipe", failure);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const auto environment = BrowserEnvironment(arguments);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    ExecChild(parent, streams, errorPipe[1], executable.c_str(), argv.data(), envp.data());
  }
  if (pid_ < 0) giveUp("Cannot start " + executable, errno);
  // Also here, so that the group exists before anyone signals it.
  setpgid(pid_, pid_);
  closeChildEnds();
  int execError = 0;
  ssize_t got = 0;
  while ((got = read(errorPipe[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  close(errorPipe[0]);
  if (got > 0) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    close(toBrowser_);
    close(fromBrowser_);
    throw SystemError("Cannot start " + executable, execError);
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
  EndGroup();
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

namespace {

// Whether a process other than a zombie is in process group `group`. The group's helpers are
// the browser's children, not ours, so they cannot be waited for; once orphaned, their
// zombies are for init to collect.
bool GroupHasLiveProcess(pid_t group) {
  if (kill(-group, 0) != 0) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid pgrp ...; the name may hold spaces and parentheses.
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) continue;
    std::istringstream fields(line.substr(nameEnd + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t processGroup = 0;
    if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z' &&
        state != 'X') {
      return true;
    }
  }
  return false;
}

}  // namespace

// The browser's helpers (zygotes, renderers, utilities) end when it has gone, but not at
// once; whatever is left is killed, and Stop returns once none runs any more.
void ChromiumProcess::EndGroup() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  kill(-pid_, SIGKILL);
  while (GroupHasLiveProcess(pid_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(-pid_, SIGKILL);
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
