#include "backends/http_listener/session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cstdint>
#include <string>
#include <utility>

#include "backends/http_listener/response.h"

namespace quillfen::backends::listener {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

Session::Session(tcp::socket socket, Shared& shared)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), shared_(shared) {
  ++shared_.connections;
}

Session::~Session() { --shared_.connections; }

void Session::Start() {
  beast::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  WaitForRequest(shared_.limits.firstRequestTimeout);
}

void Session::OnResponseDone(bool keepAlive) {
  if (keepAlive) {
    WaitForRequest(shared_.limits.idleTimeout);
  } else {
    CloseNow();
  }
}

void Session::Wake() {
  asio::post(socket_.get_executor(), [] {});
}

void Session::CloseNow() {
  LeaveWaiting();
  DisarmTimer();
  timer_.cancel();  // its wait holds the connection
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

// The deadline moves with every request, the timer only when it would fire too late: a
// timer that fires before the deadline waits again for it. Setting the timer costs a
// system call whenever it is the connection's earliest, so most requests leave it alone.
void Session::ArmTimer(std::chrono::milliseconds after) {
  deadline_ = std::chrono::steady_clock::now() + after;
  if (timerPending_ && timer_.expiry() <= deadline_) return;
  WaitForDeadline();
}

void Session::WaitForDeadline() {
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
void Session::EnterWaiting() {
  if (!waitingAt_) waitingAt_ = shared_.waiting.insert(shared_.waiting.end(), weak_from_this());
}

void Session::LeaveWaiting() {
  if (!waitingAt_) return;
  shared_.waiting.erase(*waitingAt_);
  waitingAt_.reset();
}

// A connection without a request waits here with `bound`; a request, once its first byte
// is in, has to be complete within the request bound.
void Session::WaitForRequest(std::chrono::milliseconds bound) {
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

void Session::ReadHeader() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(shared_.limits.headerBytes));
  if (shared_.limits.bodyBytes > 0) parser_->body_limit(shared_.limits.bodyBytes);
  ArmTimer(shared_.limits.requestTimeout);
  // A header already whole in the buffer, as nearly every one is after the first read, is
  // parsed here: the asynchronous read would complete at once and have to post its
  // completion, one more round of the reactor for every request.
  beast::error_code ec;
  buffer_.consume(parser_->put(buffer_.data(), ec));
  if (ec != http::error::need_more) {
    OnHeader(ec);
    return;
  }
  http::async_read_header(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
}

bool Session::FailRead(beast::error_code ec) {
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

void Session::OnHeader(beast::error_code ec) {
  if (FailRead(ec)) return;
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
  // Where no request takes a body, none is parsed: a request that comes with one is refused
  // on its head, before any of the body is read. A chunked body has no length, which RFC 9112
  // 6.1 lets a server refuse with 411; any other transfer coding leaves the body's end unknown
  // (400, RFC 9112 6.3); a length is content larger than this server takes (413).
  const bool takesBodies = shared_.limits.bodyBytes > 0;
  if (header.count(http::field::transfer_encoding) > 0 && !(takesBodies && parser_->chunked())) {
    WriteErrorAndClose(parser_->chunked() ? 411 : 400);
    return;
  }
  if (!parser_->is_done()) {
    if (!takesBodies) {
      WriteErrorAndClose(413);
      return;
    }
    // Within the deadline that the request's first byte set.
    http::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnBody(ec); });
    return;
  }
  DisarmTimer();
  Dispatch();
}

void Session::OnBody(beast::error_code ec) {
  if (FailRead(ec)) return;
  DisarmTimer();
  Dispatch();
}

void Session::Dispatch() {
  // From here the answer owns the connection; no bound of a waiting connection applies, and
  // it is not one to close for room.
  LeaveWaiting();
  auto& message = parser_->get();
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
  context.request.body = std::move(message.body());
  context.response = MakeResponse(shared_from_this(), parser_->keep_alive(),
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

void Session::WriteErrorAndClose(int status) {
  const std::string_view reason = DefaultReason(status);
  HttpListenerRefusal refusal;
  if (shared_.wording) refusal = shared_.wording(status, reason);
  auto text = std::make_shared<std::string>("HTTP/1.1 " + std::to_string(status) + " " +
                                            std::string(reason) + "\r\n");
  if (!refusal.contentType.empty()) *text += "Content-Type: " + refusal.contentType + "\r\n";
  for (const auto& [name, value] : refusal.headers) *text += name + ": " + value + "\r\n";
  *text += "Content-Length: " + std::to_string(refusal.body.size()) +
           "\r\nConnection: close\r\n\r\n" + refusal.body;
  ArmTimer(shared_.limits.writeTimeout);
  asio::async_write(socket_, asio::buffer(*text),
                    [self = shared_from_this(), text](beast::error_code, std::size_t) {
                      self->DisarmTimer();
                      self->CloseNow();
                    });
}

}  // namespace quillfen::backends::listener
