#include "backends/http_listener/beast_http_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/ascii.h"

namespace quillfen::backends {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string RemoveDotSegments(std::string_view path) {
  std::string in(path);
  std::string out;
  auto dropLastSegment = [&out] {
    const auto slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.erase(0, 3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const auto next = in.find('/', in[0] == '/' ? 1 : 0);
      out.append(in, 0, next);
      in.erase(0, next);
    }
  }
  return out;
}

namespace {

struct Target {
  std::string path;
  std::string query;
  // The authority of an absolute-form target; it, not the Host header, names the server.
  std::optional<std::string> authority;
};

// Origin form, or absolute form (RFC 9112 3.2.2) whose authority replaces the Host header.
std::optional<Target> ParseTarget(std::string_view target) {
  for (char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return std::nullopt;
  }
  Target out;
  std::string rooted;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size() ||
        !EqualsIgnoringAsciiCase(target.substr(0, scheme.size()), scheme)) {
      continue;
    }
    const std::string_view rest = target.substr(scheme.size());
    const auto end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, end);
    // User information has no place in an http URI (RFC 9110 4.2.4).
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    out.authority = std::string(authority);
    rooted = "/" + std::string(rest.substr(end));
    if (rest.substr(end).starts_with('/')) rooted.erase(0, 1);
    target = rooted;
    break;
  }
  if (target.empty() || target[0] != '/') return std::nullopt;
  if (const auto hash = target.find('#'); hash != std::string_view::npos)
    target = target.substr(0, hash);
  const auto question = target.find('?');
  out.path = RemoveDotSegments(target.substr(0, question));
  if (question != std::string_view::npos) out.query = std::string(target.substr(question));
  return out;
}

std::string_view DefaultReason(int status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return reason == "<unknown-status>" ? std::string_view()
                                      : std::string_view(reason.data(), reason.size());
}

// Header values and reason phrases can carry failure texts; no line break may split the head.
std::string HeadText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return out;
}

class Session;

struct Shared {
  Shared(HttpListenerLimits l, Log* log)
      : limits(l), log(log), stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (stopEvent < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~Shared() { ::close(stopEvent); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  const HttpListenerLimits limits;
  Log* const log;
  std::mutex mutex;  // guards queue and stopped, which Stop reaches from another thread
  std::deque<HttpListenerContext> queue;
  // Connections whose answers are over, to be carried on by the thread that runs them.
  std::vector<std::pair<std::shared_ptr<Session>, bool>> done;
  bool stopped = false;
  std::atomic<std::size_t> connections{0};
  // Readable once Stop has run: wakes an answer that waits for a slow reader.
  const int stopEvent;
  std::atomic<bool> stopping{false};
  // Connections waiting for a complete request, whether or not part of one has come, the
  // longest-waiting first. Handlers only.
  std::list<std::weak_ptr<Session>> waiting;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Shared& shared)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), shared_(shared) {
    ++shared_.connections;
  }
  ~Session() { --shared_.connections; }

  void Start() {
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    WaitForRequest(shared_.limits.firstRequestTimeout);
  }

  // A handler, after the answer was completed or dropped.
  void OnResponseDone(bool keepAlive) {
    if (keepAlive) {
      WaitForRequest(shared_.limits.idleTimeout);
    } else {
      CloseNow();
    }
  }

  // A handler. Idempotent.
  void CloseNow() {
    LeaveWaiting();
    DisarmTimer();
    timer_.cancel();  // its wait holds the connection
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  int NativeHandle() { return socket_.native_handle(); }
  Shared& shared() const { return shared_; }

 private:
  // The deadline moves with every request, the timer only when it would fire too late: a
  // timer that fires before the deadline waits again for it. Setting the timer costs a
  // system call whenever it is the connection's earliest, so most requests leave it alone.
  void ArmTimer(std::chrono::milliseconds after) {
    deadline_ = std::chrono::steady_clock::now() + after;
    if (timerPending_ && timer_.expiry() <= deadline_) return;
    WaitForDeadline();
  }
  void DisarmTimer() { deadline_ = std::chrono::steady_clock::time_point::max(); }

  void WaitForDeadline() {
    timerPending_ = true;
    timer_.expires_at(deadline_);  // a wait already under way ends with operation_aborted
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->timerPending_ = false;
      if (self->deadline_ == std::chrono::steady_clock::time_point::max()) return;
      if (std::chrono::steady_clock::now() < self->deadline_) {
        self->WaitForDeadline();
        return;
      }
      self->timedOut_ = true;
      beast::error_code ignored;
      self->socket_.cancel(ignored);
    });
  }

  // A connection keeps its place until its request is complete: bytes of a request that never
  // ends do not make it younger.
  void EnterWaiting() {
    if (!waitingAt_) waitingAt_ = shared_.waiting.insert(shared_.waiting.end(), weak_from_this());
  }
  void LeaveWaiting() {
    if (!waitingAt_) return;
    shared_.waiting.erase(*waitingAt_);
    waitingAt_.reset();
  }

  // A connection without a request waits here with `bound`; a request, once its first byte
  // is in, has to be complete within the request bound.
  void WaitForRequest(std::chrono::milliseconds bound) {
    timedOut_ = false;
    EnterWaiting();
    if (buffer_.size() > 0) {
      ReadHeader();
      return;
    }
    ArmTimer(bound);
    // A read rather than a wait for readiness: the reactor changes its registration of the
    // socket for every wait, one more system call per request.
    socket_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                              self->DisarmTimer();
                              if (ec) {
                                self->CloseNow();
                                return;
                              }
                              self->buffer_.commit(bytes);
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_.limits.headerBytes));
    ArmTimer(shared_.limits.requestTimeout);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  bool FailRead(beast::error_code ec) {
    if (!ec) return false;
    DisarmTimer();
    if (timedOut_) {
      if (buffer_.size() > 0 || parser_->got_some()) {
        WriteErrorAndClose(408);
      } else {
        CloseNow();
      }
    } else if (ec == http::error::header_limit) {
      WriteErrorAndClose(431);
    } else if (ec == http::error::body_limit) {
      WriteErrorAndClose(413);
    } else if (ec == http::error::end_of_stream || ec == asio::error::eof ||
               ec.category() != http::make_error_code(http::error::bad_target).category()) {
      CloseNow();
    } else {
      WriteErrorAndClose(400);
    }
    return true;
  }

  void OnHeader(beast::error_code ec) {
    if (FailRead(ec)) return;
    DisarmTimer();
    const auto& header = parser_->get();
    if (header.target().size() > shared_.limits.requestLineBytes) {
      WriteErrorAndClose(414);
      return;
    }
    target_ = ParseTarget(std::string_view(header.target().data(), header.target().size()));
    // More than one Host field leaves the server unnamed (RFC 9112 3.2).
    if (!target_ || header.count(http::field::host) > 1) {
      WriteErrorAndClose(400);
      return;
    }
    // Nothing here takes a request body, so none is parsed: a request that comes with one is
    // refused on its head, before any of the body is read. A chunked body has no length,
    // which RFC 9112 6.1 lets a server refuse with 411; any other transfer coding leaves the
    // body's end unknown (400, RFC 9112 6.3); a length is content larger than this server
    // takes (413).
    if (header.count(http::field::transfer_encoding) > 0) {
      WriteErrorAndClose(parser_->chunked() ? 411 : 400);
      return;
    }
    if (!parser_->is_done()) {
      WriteErrorAndClose(413);
      return;
    }
    Dispatch();
  }

  void Dispatch();

  void WriteErrorAndClose(int status) {
    auto text = std::make_shared<std::string>("HTTP/1.1 " + std::to_string(status) + " " +
                                              std::string(DefaultReason(status)) +
                                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ArmTimer(shared_.limits.writeTimeout);
    asio::async_write(socket_, asio::buffer(*text),
                      [self = shared_from_this(), text](beast::error_code, std::size_t) {
                        self->DisarmTimer();
                        self->CloseNow();
                      });
  }

  static constexpr std::size_t kFirstRead = 4096;

  tcp::socket socket_;
  asio::steady_timer timer_;
  Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::optional<Target> target_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool timerPending_ = false;
  bool timedOut_ = false;
  std::optional<std::list<std::weak_ptr<Session>>::iterator> waitingAt_;
};

// Filled and sent on the serving thread. While it is outstanding no handler touches the
// connection, so the answer goes straight to the socket.
class Response : public HttpListenerResponse {
 public:
  Response(std::shared_ptr<Session> session, bool keepAlive, bool headRequest, unsigned version)
      : session_(std::move(session)),
        shared_(session_->shared()),
        fd_(session_->NativeHandle()),
        keepAlive_(keepAlive),
        headRequest_(headRequest),
        version_(version) {}

  ~Response() override { Abort(); }

  void SetStatusCode(int code) override {
    StartHeadChange();
    if (code < 100 || code > 999) throw std::invalid_argument("Status code out of range.");
    status_ = code;
  }
  void SetReasonPhrase(std::string_view reason) override {
    StartHeadChange();
    reason_ = HeadText(reason);
  }
  void SetContentType(std::string_view type) override {
    StartHeadChange();
    contentType_ = HeadText(type);
  }
  void SetContentLength(std::int64_t length) override {
    StartHeadChange();
    if (length < 0) throw std::invalid_argument("Negative content length.");
    contentLength_ = length;
  }
  void AddHeader(std::string_view name, std::string_view value) override {
    StartHeadChange();
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) &&
          std::strchr("!#$%&'*+-.^_`|~", c) == nullptr) {
        throw std::invalid_argument("Invalid header name.");
      }
    }
    extraHeaders_ += std::string(name) + ": " + HeadText(value) + "\r\n";
  }
  bool HeadSent() const override { return sent_; }

  void Write(std::span<const char> data) override {
    CheckOpen();
    if (contentLength_ && bodyBytes_ + static_cast<std::int64_t>(data.size()) > *contentLength_) {
      throw std::runtime_error("The answer is longer than its content length.");
    }
    bodyBytes_ += static_cast<std::int64_t>(data.size());
    if (headRequest_) return;
    // Small pieces gather with the head; large ones go out at once, behind what is gathered.
    if (data.size() >= kDirectWrite || out_.size() + data.size() > kGather) {
      // While more of a long answer follows, the socket is corked so that its pieces leave
      // as full segments rather than one small segment per piece, which halves the rate of
      // a large file; the last piece uncorks it.
      const bool more = !contentLength_ || bodyBytes_ < *contentLength_;
      if (more) Cork(true);
      Send(data);
      if (!more) Cork(false);
    } else {
      out_.append(data.data(), data.size());
    }
  }

  void Flush() override {
    CheckOpen();
    Send({});
    Cork(false);
  }

  void Close() override {
    if (closed_) return;
    if (!sent_ && !contentLength_) contentLength_ = headRequest_ ? 0 : bodyBytes_;
    bool reusable = false;
    try {
      Send({});
      Cork(false);
      reusable = keepAlive_ && contentLength_ && bodyBytes_ == *contentLength_;
    } catch (...) {
      Finish(false);
      throw;
    }
    Finish(reusable);
  }

  void Abort() override {
    if (!closed_) Finish(false);
  }

 private:
  static constexpr std::size_t kDirectWrite = 4096;
  static constexpr std::size_t kGather = 16 * 1024;

  void Cork(bool on) {
    if (corked_ == on) return;
    corked_ = on;
    const int value = on ? 1 : 0;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
  }

  void CheckOpen() const {
    if (closed_) throw std::logic_error("The answer is already complete.");
  }
  // Nothing has left yet, so the answer can still change; what was buffered is dropped.
  void StartHeadChange() {
    CheckOpen();
    if (sent_) throw std::logic_error("The head of the answer has already been sent.");
    out_.clear();
    bodyBytes_ = 0;
  }

  std::string BuildHead() {
    // Without a length the body ends where the connection does.
    if (!contentLength_) keepAlive_ = false;
    std::string head;
    head.reserve(256 + extraHeaders_.size());
    head += "HTTP/1.1 " + std::to_string(status_) + " ";
    head += reason_ ? *reason_ : std::string(DefaultReason(status_));
    head += "\r\n";
    if (!contentType_.empty()) head += "Content-Type: " + contentType_ + "\r\n";
    if (contentLength_) head += "Content-Length: " + std::to_string(*contentLength_) + "\r\n";
    head += extraHeaders_;
    if (!keepAlive_) {
      head += "Connection: close\r\n";
    } else if (version_ < 11) {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    return head;
  }

  // Sends the head (until it has gone), the gathered bytes and `data`, in one gathered write.
  void Send(std::span<const char> data) {
    if (shared_.stopping.load(std::memory_order_relaxed)) {
      throw std::runtime_error("The server is stopping.");
    }
    std::string head;
    if (!sent_) head = BuildHead();
    iovec parts[3] = {{head.data(), head.size()},
                      {out_.data(), out_.size()},
                      {const_cast<char*>(data.data()), data.size()}};
    std::size_t index = 0;
    while (index < 3 && parts[index].iov_len == 0) ++index;
    if (index == 3) return;
    if (!writing_) {
      writing_ = true;
      firstSend_ = lastProgress_ = std::chrono::steady_clock::now();
    }
    while (index < 3) {
      msghdr message{};
      message.msg_iov = parts + index;
      message.msg_iovlen = 3 - index;
      const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          WaitWritable();
          continue;
        }
        throw std::runtime_error(std::string("Could not write the answer: ") +
                                 std::strerror(errno));
      }
      sent_ = true;
      sentBytes_ += static_cast<std::uint64_t>(n);
      auto left = static_cast<std::size_t>(n);
      while (index < 3 && left >= parts[index].iov_len) {
        left -= parts[index].iov_len;
        ++index;
      }
      if (index < 3) {
        parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + left;
        parts[index].iov_len -= left;
      }
    }
    out_.clear();
  }

  // Waits until the peer has taken enough for the socket to be writable again, which is the
  // progress that counts, within the stall bound and the rate floor, or until the listener
  // stops. It never returns without that: a write into what little room the socket has below
  // its writable mark, once the bound has passed, would make a stalled reader look alive.
  void WaitWritable() {
    using std::chrono::steady_clock;
    const auto& limits = shared_.limits;
    // The clock is read when the socket is full rather than after every write, which would
    // be once per piece: bytes sent since the last look are progress made now, late by at
    // most the one file read between two writes.
    if (sentBytes_ != progressBytes_) {
      progressBytes_ = sentBytes_;
      lastProgress_ = steady_clock::now();
    }
    auto deadline = lastProgress_ + limits.writeTimeout;
    if (limits.minimumWriteRate > 0) {
      const auto earned =
          std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(
              static_cast<double>(sentBytes_) / static_cast<double>(limits.minimumWriteRate)));
      deadline = std::min(deadline, firstSend_ + limits.writeTimeout + earned);
    }
    for (;;) {
      const auto now = steady_clock::now();
      if (now >= deadline) throw std::runtime_error("The client stopped reading the answer.");
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      pollfd targets[2] = {{fd_, POLLOUT, 0}, {shared_.stopEvent, POLLIN, 0}};
      const int ready = ::poll(targets, 2, static_cast<int>(wait.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("Could not write the answer: ") +
                                 std::strerror(errno));
      }
      if (ready == 0) continue;  // the deadline has come
      if (targets[1].revents != 0) throw std::runtime_error("The server is stopping.");
      if (targets[0].revents != 0) return;  // writable, or an error the next write reports
    }
  }

  void Finish(bool keepAlive) {
    closed_ = true;
    // The client learns at once that the answer is over, not when the connection's next
    // handler runs.
    if (!keepAlive) ::shutdown(fd_, SHUT_WR);
    // Handed to the next GetContext rather than posted: a post would wake the reactor, one
    // more system call per answer.
    std::lock_guard lock(shared_.mutex);
    shared_.done.emplace_back(std::move(session_), keepAlive);
  }

  std::shared_ptr<Session> session_;
  Shared& shared_;
  int fd_;
  bool keepAlive_;
  bool headRequest_;
  unsigned version_;
  int status_ = 200;
  std::optional<std::string> reason_;
  std::string contentType_;
  std::optional<std::int64_t> contentLength_;
  std::string extraHeaders_;
  bool sent_ = false;  // a byte of the answer has left
  bool closed_ = false;
  bool writing_ = false;
  bool corked_ = false;
  std::int64_t bodyBytes_ = 0;
  std::uint64_t sentBytes_ = 0;
  std::chrono::steady_clock::time_point firstSend_;
  std::chrono::steady_clock::time_point lastProgress_;  // when progressBytes_ had been sent
  std::uint64_t progressBytes_ = 0;
  std::string out_;
};

void Session::Dispatch() {
  // From here the answer owns the connection; no bound of a waiting connection applies, and
  // it is not one to close for room.
  LeaveWaiting();
  const auto& message = parser_->get();
  HttpListenerContext context;
  context.request.method = std::string(message.method_string());
  context.request.path = std::move(target_->path);
  context.request.query = std::move(target_->query);
  for (const auto& field : message) {
    if (target_->authority && field.name() == http::field::host) continue;
    context.request.headers.emplace_back(std::string(field.name_string()),
                                         std::string(field.value()));
  }
  if (target_->authority) context.request.headers.emplace_back("Host", *target_->authority);
  context.response =
      std::make_unique<Response>(shared_from_this(), parser_->keep_alive(),
                                 message.method() == http::verb::head, message.version());
  parser_.reset();
  std::unique_lock lock(shared_.mutex);
  if (shared_.stopped) {
    lock.unlock();
    context.response.reset();
    return;
  }
  shared_.queue.push_back(std::move(context));
}

class BeastListener : public HttpListener {
 public:
  BeastListener(int port, HttpListenerLimits limits, Log* log)
      : shared_(limits, log), acceptor_(io_), retry_(io_) {
    try {
      const tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                   static_cast<unsigned short>(port));
      // Close-on-exec from the start: a child spawned meanwhile must not keep the port.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
      acceptor_.assign(tcp::v4(), fd);
      acceptor_.set_option(tcp::acceptor::reuse_address(true));
      acceptor_.bind(endpoint);
      acceptor_.listen(asio::socket_base::max_listen_connections);
      acceptor_.non_blocking(true);
      port_ = acceptor_.local_endpoint().port();
    } catch (const std::exception& e) {
      throw std::runtime_error("Could not listen on 127.0.0.1:" + std::to_string(port) + ": " +
                               e.what());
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
      }
      try {
        // Ready handlers first; then sleep until the next one is.
        if (io_.poll_one() == 0) io_.run_one();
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
  return std::make_unique<BeastListener>(port, limits_, log_);
}

}  // namespace quillfen::backends
