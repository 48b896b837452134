#include "backends/http_listener/response.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/beast/http/status.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "backends/http_listener/listener_state.h"
#include "backends/http_listener/session.h"
#include "platform/errors.h"

namespace quillfen::backends::listener {

namespace http = boost::beast::http;

std::string_view DefaultReason(int status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return reason == "<unknown-status>" ? std::string_view()
                                      : std::string_view(reason.data(), reason.size());
}

namespace {

// Header values and reason phrases can carry failure texts; no line break may split the head.
std::string HeadText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return out;
}

// Filled and sent on the serving thread, or on another while the serving thread runs the other
// connections. While it is outstanding no handler touches the connection, so the answer goes
// straight to the socket.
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
      throw IoError("The server is stopping.");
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
        throw IoError(std::string("Could not write the answer: ") + std::strerror(errno));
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
      if (now >= deadline) throw IoError("The client stopped reading the answer.");
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      pollfd targets[2] = {{fd_, POLLOUT, 0}, {shared_.stopEvent, POLLIN, 0}};
      const int ready = ::poll(targets, 2, static_cast<int>(wait.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        throw IoError(std::string("Could not write the answer: ") + std::strerror(errno));
      }
      if (ready == 0) continue;  // the deadline has come
      if (targets[1].revents != 0) throw IoError("The server is stopping.");
      if (targets[0].revents != 0) return;  // writable, or an error the next write reports
    }
  }

  void Finish(bool keepAlive) {
    closed_ = true;
    // The client learns at once that the answer is over, not when the connection's next
    // handler runs.
    if (!keepAlive) ::shutdown(fd_, SHUT_WR);
    // Handed to the next GetContext rather than posted: a post would wake the reactor, one
    // more system call per answer. Only an answer made on another thread while GetContext
    // sleeps in the reactor has to wake it.
    std::lock_guard lock(shared_.mutex);
    if (shared_.serving) session_->Wake();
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

}  // namespace

std::unique_ptr<HttpListenerResponse> MakeResponse(std::shared_ptr<Session> session, bool keepAlive,
                                                   bool headRequest, unsigned version) {
  return std::make_unique<Response>(std::move(session), keepAlive, headRequest, version);
}

}  // namespace quillfen::backends::listener
