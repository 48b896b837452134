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
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ascii.h"
#include "platform/thread_name.h"

extern char** environ;

namespace quillfen::backends {
namespace {

bool IsWebAddress(std::string_view url) {
  auto startsWith = [&](std::string_view prefix) {
    return url.size() > prefix.size() &&
           EqualsIgnoringAsciiCase(url.substr(0, prefix.size()), prefix);
  };
  return startsWith("http://") || startsWith("https://");
}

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
};

}  // namespace

struct XdgUrlOpener::Impl {
  explicit Impl(std::string programName)
      : program(std::move(programName)), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    reaper = std::thread([this] {
      NameThisThread("url-reaper");
      Reap();
    });
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    Wake();
    reaper.join();
    for (const Child& child : children) ::close(child.pidfd);
    ::close(wake);
  }

  void Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake, &one, sizeof(one));
  }

  void Reap() {
    for (;;) {
      std::vector<pollfd> fds{{wake, POLLIN, 0}};
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        for (const Child& child : children) fds.push_back({child.pidfd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] auto got = ::read(wake, &count, sizeof(count));
      }
      std::lock_guard lock(mutex);
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        auto found = std::find_if(children.begin(), children.end(),
                                  [&](const Child& c) { return c.pidfd == fds[i].fd; });
        if (found == children.end()) continue;
        ::waitpid(found->pid, nullptr, WNOHANG);
        ::close(found->pidfd);
        children.erase(found);
      }
    }
  }

  const std::string program;
  const SpawnSettings settings;
  const int wake;
  mutable std::mutex mutex;
  std::vector<Child> children;
  bool stopping = false;
  std::thread reaper;
};

XdgUrlOpener::XdgUrlOpener(std::string program)
    : impl_(std::make_unique<Impl>(std::move(program))) {}

XdgUrlOpener::~XdgUrlOpener() = default;

void XdgUrlOpener::OpenURL(const std::string& url) {
  if (!IsWebAddress(url))
    throw std::invalid_argument("Only http and https addresses are opened in the browser");
  std::string program = impl_->program;
  std::string address = url;
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), impl_->settings.actions(),
                                impl_->settings.attributes(), argv, environ);
  if (rc != 0) throw std::runtime_error("Cannot start " + program + ": " + std::strerror(rc));
  // Called directly: the C library header for it lacks C linkage in C++.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Without a pidfd it cannot be watched without blocking: collect it if it
    // has already ended, else it stays a zombie until the app exits.
    ::waitpid(pid, nullptr, WNOHANG);
    return;
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->children.push_back({pid, pidfd});
  }
  impl_->Wake();
}

std::size_t XdgUrlOpener::RunningChildren() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->children.size();
}

}  // namespace quillfen::backends
