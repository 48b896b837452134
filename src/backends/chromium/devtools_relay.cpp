#include "backends/chromium/devtools_relay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "backends/chromium/devtools_connection.h"
#include "platform/thread_name.h"

namespace quillfen::backends {
namespace {

// The longest command a tool sends; a screenshot comes back, it is never sent.
constexpr std::size_t kMaxCommandBytes = 1 << 20;

std::runtime_error SocketError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

bool SameUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

}  // namespace

// The connected tool as the browser's reader thread answers it. The reader thread must never
// wait for a tool that does not read: answers go to an outbox, sent as far as the socket takes
// them at once, and the rest by the relay's thread when the socket is writable again.
struct DevToolsRelay::Client {
  explicit Client(int socket) : fd(socket), kick(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Client() {
    close(fd);
    if (kick >= 0) close(kick);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Write(const json& message) {
    std::lock_guard lock(mutex);
    if (gone) return;
    outbox += message.dump();
    outbox.push_back('\0');
    if (outbox.size() > kMaxOutboxBytes) {
      gone = true;
    } else {
      FlushLocked();
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(kick, &one, sizeof one);
  }

  // Relay thread: whether answers wait for the socket; false once the tool is gone.
  bool Flush(bool& waiting) {
    std::lock_guard lock(mutex);
    if (!gone) FlushLocked();
    waiting = !outbox.empty();
    return !gone;
  }

  void FlushLocked() {
    while (!outbox.empty()) {
      const ssize_t n = send(fd, outbox.data(), outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        gone = true;
        return;
      }
      outbox.erase(0, static_cast<std::size_t>(n));
    }
  }

  // Screenshots of the screen come back whole; a tool that lets more than this pile up is
  // not reading.
  static constexpr std::size_t kMaxOutboxBytes = 64 << 20;

  const int fd;
  const int kick;  // written when the outbox has grown
  std::mutex mutex;
  bool gone = false;
  std::string outbox;
  std::set<std::string> sessions;
};

DevToolsRelay::DevToolsRelay(std::shared_ptr<ChromiumBrowser> browser,
                             std::filesystem::path socketPath)
    : browser_(std::move(browser)), path_(std::move(socketPath)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = path_.string();
  if (path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("The path is too long for a socket: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw SocketError("Cannot make a socket");
  // Only a socket that nobody serves any more is replaced: one a host before this one left.
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool served =
        probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (served) {
      close(listener_);
      throw std::runtime_error("Another host serves " + path);
    }
    unlink(path.c_str());
  }
  // Owner-only from its first moment; the folder is owner-only too.
  const mode_t mask = umask(0177);
  const int bound = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(mask);
  if (bound != 0 || listen(listener_, 4) != 0) {
    const auto error = SocketError("Cannot listen at " + path);
    close(listener_);
    throw error;
  }
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    const auto error = SocketError("eventfd");
    close(listener_);
    unlink(path.c_str());
    throw error;
  }
  thread_ = std::thread([this] {
    NameThisThread("devtools-relay");
    Serve();
  });
}

DevToolsRelay::~DevToolsRelay() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
  thread_.join();
  close(listener_);
  close(wake_);
  unlink(path_.c_str());
}

void DevToolsRelay::Serve() {
  while (true) {
    pollfd fds[] = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!SameUser(fd)) {
      close(fd);
      continue;
    }
    Relay(fd);
  }
}

void DevToolsRelay::Relay(int fd) {
  const auto client = std::make_shared<Client>(fd);
  if (client->kick < 0) return;
  std::string buffer;
  char chunk[64 * 1024];
  bool waiting = false;
  while (client->Flush(waiting)) {
    pollfd fds[] = {{wake_, POLLIN, 0},
                    {client->kick, POLLIN, 0},
                    {fd, static_cast<short>(POLLIN | (waiting ? POLLOUT : 0)), 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto got = read(client->kick, &count, sizeof count);
    }
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\0', start)) != std::string::npos; start = end + 1) {
      const json command = json::parse(buffer.substr(start, end - start), nullptr, false);
      const auto id = command.is_object() ? command.find("id") : command.end();
      if (!command.is_object() || id == command.end() || !id->is_number_integer() ||
          !command.value("method", json()).is_string()) {
        client->Write({{"error", {{"message", "Not a DevTools command"}}}});
        continue;
      }
      const auto connection = browser_->Running();
      if (!connection) {
        client->Write({{"id", *id}, {"error", {{"message", "The app's browser is not running"}}}});
        continue;
      }
      const std::string method = command["method"];
      const bool attaches = method == "Target.attachToTarget";
      connection->Send(method, command.value("params", json::object()),
                       command.value("sessionId", std::string()),
                       [client, id = *id, attaches](const json* result, const std::string& error) {
                         if (!result) {
                           client->Write({{"id", id}, {"error", {{"message", error}}}});
                           return;
                         }
                         if (attaches && result->contains("sessionId")) {
                           std::lock_guard lock(client->mutex);
                           client->sessions.insert(result->value("sessionId", std::string()));
                         }
                         client->Write({{"id", id}, {"result", *result}});
                       });
    }
    buffer.erase(0, start);
    if (buffer.size() > kMaxCommandBytes) break;
  }
  std::set<std::string> sessions;
  {
    std::lock_guard lock(client->mutex);
    client->gone = true;
    sessions.swap(client->sessions);
  }
  // A tool that ended without detaching would leave its sessions on the app's pipe.
  if (const auto connection = browser_->Running()) {
    for (const auto& session : sessions) {
      connection->Send("Target.detachFromTarget", json{{"sessionId", session}}, {}, {});
    }
  }
}

}  // namespace quillfen::backends
