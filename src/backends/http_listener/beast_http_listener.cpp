#include "backends/http_listener/beast_http_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "backends/http_listener/listener_state.h"
#include "backends/http_listener/session.h"
#include "platform/errors.h"

namespace quillfen::backends {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using listener::Session;
using listener::Shared;

namespace {

// Loopback has no path to share and no queue to fill, so a congestion control that paces (the
// system's default may be one) only holds segments back behind a timer: the few large corked
// segments of a big answer then each wait for a pacing timer and go out from a softirq, a sixth
// of the serving thread's time on a 3 MB file. Reno paces nothing and every user may choose it;
// accepted connections inherit it. Should the choice fail, the default stays.
void UnpacedCongestionControl(int fd) {
  constexpr std::string_view kReno = "reno";
  ::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, kReno.data(), kReno.size());
}

// A sleeping serving thread takes long to wake, on a virtual machine about 70 µs against a
// client that asks again at once, far longer than an answer from the package takes to make; and
// a page asks in bursts, its next request mostly coming within that time of the last answer. So
// the thread looks a moment for a ready handler before it sleeps, and gives way meanwhile to any
// thread that wants its processor, which may be the very client it waits for.
constexpr auto kLookBeforeSleep = std::chrono::microseconds(50);

class BeastListener : public HttpListener {
 public:
  BeastListener(int port, HttpListenerLimits limits, Log* log, HttpListenerRefusalWording wording)
      : shared_(limits, log, std::move(wording)), acceptor_(io_), retry_(io_) {
    try {
      const tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                   static_cast<unsigned short>(port));
      // Close-on-exec from the start: a child spawned meanwhile must not keep the port.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
      acceptor_.assign(tcp::v4(), fd);
      acceptor_.set_option(tcp::acceptor::reuse_address(true));
      UnpacedCongestionControl(fd);
      acceptor_.bind(endpoint);
      acceptor_.listen(asio::socket_base::max_listen_connections);
      acceptor_.non_blocking(true);
      port_ = acceptor_.local_endpoint().port();
    } catch (const std::exception& e) {
      throw IoError("Could not listen on 127.0.0.1:" + std::to_string(port) + ": " + e.what());
    }
    Accept();
  }

  ~BeastListener() override {
    Stop();
    // Queued answers hold connections whose sockets must go before the I/O context.
    std::deque<HttpListenerContext> queue;
    {
      std::lock_guard lock(shared_.mutex);
      queue.swap(shared_.queue);
    }
    queue.clear();  // their answers are aborted, which takes the lock
    std::lock_guard lock(shared_.mutex);
    shared_.done.clear();
  }

  int Port() const override { return port_; }

  // The serving thread itself runs the connections while it waits: a request is read,
  // parsed, answered and the connection's next read started on this one thread, without a
  // hand-over between threads. Nothing is read while an answer is being made, which costs
  // nothing, since only one answer is made at a time.
  std::optional<HttpListenerContext> GetContext(std::stop_token stop) override {
    std::lock_guard running(runMutex_);
    const std::stop_callback wake(stop, [this] {
      std::lock_guard lock(shared_.mutex);
      io_.stop();
    });
    std::vector<std::pair<std::shared_ptr<Session>, bool>> done;
    for (;;) {
      {
        std::lock_guard lock(shared_.mutex);
        shared_.serving = false;
        if (shared_.stopped || stop.stop_requested()) return std::nullopt;
        done.swap(shared_.done);
      }
      for (auto& [session, keepAlive] : done) session->OnResponseDone(keepAlive);
      done.clear();
      {
        std::lock_guard lock(shared_.mutex);
        if (shared_.stopped || stop.stop_requested()) return std::nullopt;
        if (!shared_.queue.empty()) {
          auto context = std::move(shared_.queue.front());
          shared_.queue.pop_front();
          return context;
        }
        // Under the lock, so that a stop that comes now is not undone by the restart.
        if (io_.stopped()) io_.restart();
        shared_.serving = true;
      }
      try {
        RunOneHandler();
      } catch (...) {
        // Handlers do not throw; should one, the connection it served is lost, not the others.
      }
    }
  }

  void Stop() override {
    {
      std::lock_guard lock(shared_.mutex);
      shared_.stopped = true;
      io_.stop();
    }
    shared_.stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(shared_.stopEvent, &one, sizeof one);
    std::call_once(stopOnce_, [this] {
      // A GetContext under way returns at once, since the context is stopped.
      std::lock_guard running(runMutex_);
      beast::error_code ignored;
      acceptor_.close(ignored);
      retry_.cancel();
    });
  }

 private:
  // A ready handler at once; else one that gets ready within a moment; else sleeps until the
  // next one is. A stop makes each of them return at once.
  void RunOneHandler() {
    if (io_.poll_one() != 0) return;
    const auto until = std::chrono::steady_clock::now() + kLookBeforeSleep;
    do {
      ::sched_yield();
      if (io_.poll_one() != 0) return;
    } while (std::chrono::steady_clock::now() < until);
    io_.run_one();
  }

  // accept4 rather than the acceptor's own accept: the socket is close-on-exec from birth.
  void Accept() {
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
      if (ec || !acceptor_.is_open()) return;
      for (;;) {
        const int fd =
            ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          if (acceptFailing_) {
            acceptFailing_ = false;
            Report("Accepting connections again");
          }
          Admit(fd);
          continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        // Out of descriptors, for example: the open connections go on being served, and a new
        // accept follows shortly rather than spin. Logged once until an accept succeeds.
        if (!acceptFailing_) {
          acceptFailing_ = true;
          Report(std::string("Could not accept a connection (") + std::strerror(error) +
                 "); the connections already open are still served");
        }
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([this](beast::error_code waitError) {
          if (!waitError) Accept();
        });
        return;
      }
      Accept();
    });
  }

  void Admit(int fd) {
    tcp::socket socket(io_);
    beast::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    if (shared_.connections.load() >= shared_.limits.connections) {
      // The connection that has waited longest for its request makes room: a page that opens
      // a new one must get in, whatever the others send or hold back.
      std::shared_ptr<Session> oldest;
      while (!oldest && !shared_.waiting.empty()) {
        oldest = shared_.waiting.front().lock();
        if (!oldest) shared_.waiting.pop_front();
      }
      if (!oldest) {
        socket.close(ec);
        return;
      }
      oldest->CloseNow();
    }
    std::make_shared<Session>(std::move(socket), shared_)->Start();
  }

  void Report(const std::string& message) {
    if (shared_.log != nullptr) shared_.log->Warning(message);
  }

  Shared shared_;  // outlives the I/O context, whose handlers hold the connections
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  int port_ = 0;
  bool acceptFailing_ = false;  // handlers only
  std::once_flag stopOnce_;
  std::mutex runMutex_;  // held by whoever runs the context: GetContext, or Stop to close it
  // Keeps run_one waiting (rather than returning) should no handler be pending.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
};

}  // namespace

std::unique_ptr<HttpListener> BeastHttpListenerFactory::Listen(int port) {
  return std::make_unique<BeastListener>(port, limits_, log_, wording_);
}

}  // namespace quillfen::backends
