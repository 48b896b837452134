#include "backends/desktop/xdg_url_opener.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/thread_name.h"

extern char** environ;

namespace quillfen::backends {
namespace {

class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
    // Its own session, so a Ctrl-C meant for the app does not close the browser,
    // with default signal handling and no inherited mask.
    sigset_t none;
    sigemptyset(&none);
    sigset_t reset;
    sigemptyset(&reset);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
      sigaddset(&reset, signal);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &reset);
    posix_spawnattr_setflags(&attributes_,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The browser may run long after the app: it must not keep the app's sockets or files
    // open, whichever of them lack close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

struct Child {
  pid_t pid;
  int pidfd;
  std::string url;
};

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

struct XdgUrlOpener::Impl {
  Impl(Log& log, UrlOpener* fallback, std::string programName)
      : log(log),
        fallback(fallback),
        program(std::move(programName)),
        wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    Wake();
    if (reaper.joinable()) reaper.join();
    for (const Child& child : children) ::close(child.pidfd);
    ::close(wake);
  }

  void Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake, &one, sizeof(one));
  }

  // Under mutex, with `child` just added: the reaper is told of it, or started for it. A
  // reaper that has ended needs nothing of this object any more, so joining it is quick.
  void WatchLocked(Child child) {
    children.push_back(std::move(child));
    if (reaping) {
      Wake();
      return;
    }
    if (reaper.joinable()) reaper.join();
    reaping = true;
    reaper = std::thread([this] {
      NameThisThread("url-reaper");
      Reap();
    });
  }

  // Runs while there are children to reap, and ends with the last.
  void Reap() {
    for (;;) {
      std::vector<pollfd> fds{{wake, POLLIN, 0}};
      {
        std::lock_guard lock(mutex);
        if (stopping || children.empty()) {
          reaping = false;
          return;
        }
        for (const Child& child : children) fds.push_back({child.pidfd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] auto got = ::read(wake, &count, sizeof(count));
      }
      std::vector<std::pair<std::string, int>> ended;  // address, wait status
      {
        std::lock_guard lock(mutex);
        for (std::size_t i = 1; i < fds.size(); ++i) {
          if (!(fds[i].revents & POLLIN)) continue;
          auto found = std::find_if(children.begin(), children.end(),
                                    [&](const Child& c) { return c.pidfd == fds[i].fd; });
          if (found == children.end()) continue;
          int status = 0;
          if (::waitpid(found->pid, &status, WNOHANG) == found->pid) {
            ended.emplace_back(std::move(found->url), status);
          }
          ::close(found->pidfd);
          children.erase(found);
        }
      }
      // Outside the lock: the fallback may take a while.
      for (const auto& [url, status] : ended) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
          log.Info("The desktop's browser opened " + LogValue(url));
        } else {
          Fall(url,
               "the desktop's browser did not open it (" + program + ": " + ExitText(status) + ")",
               std::nothrow);
        }
      }
    }
  }

  // The desktop could not show `url`: the fallback gets it. Throws std::runtime_error when
  // the page is not opened anywhere, after logging it.
  void Fall(const std::string& url, const std::string& why) {
    if (fallback == nullptr) {
      log.Error("Could not open " + LogValue(url) + ": " + why);
      throw std::runtime_error("Could not open the page: " + why);
    }
    log.Warning("Opening " + LogValue(url) + " in the app's browser: " + why);
    try {
      fallback->OpenURL(url);
    } catch (const std::exception& error) {
      log.Error("Could not open " + LogValue(url) + ": " + why +
                ", and the app's browser: " + error.what());
      throw;
    }
    log.Info("The app's browser opened " + LogValue(url));
  }

  // On the reaper thread nobody is there to take a failure: it is logged.
  void Fall(const std::string& url, const std::string& why, std::nothrow_t) {
    try {
      Fall(url, why);
    } catch (const std::exception&) {
    }
  }

  Log& log;
  UrlOpener* const fallback;
  const std::string program;
  const SpawnSettings settings;
  const int wake;
  mutable std::mutex mutex;
  std::vector<Child> children;
  bool stopping = false;
  bool reaping = false;  // whether `reaper` runs and will look at `children` again
  std::thread reaper;
};

XdgUrlOpener::XdgUrlOpener(Log& log, UrlOpener* fallback, std::string program)
    : impl_(std::make_unique<Impl>(log, fallback, std::move(program))) {}

XdgUrlOpener::~XdgUrlOpener() = default;

void XdgUrlOpener::OpenURL(const std::string& url) {
  if (!IsWebAddress(url))
    throw std::invalid_argument("Only http and https addresses are opened in the browser");
  std::string program = impl_->program;
  std::string address = url;
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  impl_->log.Info("Opening " + LogValue(url) + " in the desktop's browser");
  const int rc = ::posix_spawnp(&pid, program.c_str(), impl_->settings.actions(),
                                impl_->settings.attributes(), argv, environ);
  if (rc != 0) return impl_->Fall(url, "cannot start " + program + ": " + std::strerror(rc));
  // Called directly: the C library header for it lacks C linkage in C++.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Without a pidfd it cannot be watched without blocking: collect it if it
    // has already ended, else it stays a zombie until the app exits.
    ::waitpid(pid, nullptr, WNOHANG);
    return;
  }
  std::lock_guard lock(impl_->mutex);
  impl_->WatchLocked({pid, pidfd, url});
}

std::size_t XdgUrlOpener::RunningChildren() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->children.size();
}

}  // namespace quillfen::backends
