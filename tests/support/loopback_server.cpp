/*
 * Plays an HTTP server whose answers the test scripts, including slow, chunked, withheld and
 * dropped ones. One thread accepts and gives each connection a thread of its own, which reads a
 * request, records it, asks the handler for a reply and sends it. The recorded requests and the
 * count of departed clients are shared under mutex_, and changed_ wakes tests waiting on them.
 * Threads block only in poll on their socket and the stop pipe, or in a send, so closing the
 * pipe's write end lets the destructor join them.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "platform/ascii.h"

namespace quillfen::test_support {

using namespace std::chrono_literals;

namespace {

// Repeats until the kernel has taken every byte. A client that has gone gives false, without a
// SIGPIPE.
bool SendAll(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

std::string ReasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// With no-store a browser asks again on every visit, so the server sees each request instead of a
// cached answer standing in for it.
ScriptedReply BrowserReply(int status, std::string contentType, std::string body) {
  return {.status = status,
          .headers = {{"Content-Type", std::move(contentType)}, {"Cache-Control", "no-store"}},
          .body = std::move(body)};
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// The first match wins. present tells a missing header from one with an empty value, since both
// return an empty string.
std::string ReceivedRequest::Header(const std::string& name, bool* present) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringAsciiCase(key, name)) {
      if (present) *present = true;
      return value;
    }
  }
  if (present) *present = false;
  return {};
}

std::string ReceivedRequest::Path() const { return target.substr(0, target.find('?')); }

// Path and Query split at the first question mark: "/a?b=1?c" gives "/a" and "b=1?c".
std::string ReceivedRequest::Query() const {
  const std::size_t question = target.find('?');
  return question == std::string::npos ? std::string() : target.substr(question + 1);
}

ScriptedReply HtmlReply(std::string body, int status) {
  return BrowserReply(status, "text/html; charset=utf-8", std::move(body));
}

ScriptedReply JsonReply(std::string body, int status) {
  return BrowserReply(status, "application/json", std::move(body));
}

ScriptedReply RedirectReply(std::string location) {
  ScriptedReply reply = BrowserReply(302, "text/html", "");
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// The handler holds the reply and returns a copy for each request, so every connection gets the
// same answer.
LoopbackServer::LoopbackServer(ScriptedReply reply)
    : LoopbackServer(Listening{},
                     [reply = std::move(reply)](const ReceivedRequest&) { return reply; }) {}

LoopbackServer::LoopbackServer(Listening, Handler handler)
    : handler_(std::move(handler)), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // The port is left at zero, so the kernel picks a free one; getsockname below tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_.get(), 64) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("test server set-up failed");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the listener and the pipe at once. Clients may connect
  // even before it runs, since the kernel queues them once listen has succeeded.
  acceptor_ = std::thread([this] { Accept(); });
}

LoopbackServer::~LoopbackServer() {
  ::close(stopPipe_[1]);  // wakes every poll of the server's threads
  // The acceptor is joined first because it alone adds to connections_; after that the vector can
  // be walked without a lock. The pipe's read end is closed last, as the connection threads may
  // still be polling it.
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  ::close(stopPipe_[0]);
}

std::string LoopbackServer::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<ReceivedRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts all requests since the server started, not those since the call. Returns false after 10 s
// without enough of them.
bool LoopbackServer::WaitForRequests(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, 10s, [&] { return requests_.size() >= count; });
}

bool LoopbackServer::WaitForClientsGone(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, 10s, [&] { return clientsGone_ >= count; });
}

bool LoopbackServer::WaitReadable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  // A poll interrupted by a signal is simply repeated.
  while (::poll(fds, 2, -1) < 0) {
  }
  // Stopping wins over waiting data: once the pipe is closed this returns false even if fd is
  // readable.
  return (fds[1].revents & (POLLIN | POLLHUP)) == 0;
}

void LoopbackServer::Accept() {
  while (WaitReadable(listener_.get())) {
    const int client = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    // A held or slow connection blocks only its own thread, so others are still accepted. A failed
    // accept is passed over.
    if (client >= 0) connections_.emplace_back([this, client] { Serve(client); });
  }
}

// False covers a stopping server, a closed connection and a read error alike.
bool LoopbackServer::ReadMore(int fd, std::string& buffer) {
  if (!WaitReadable(fd)) return false;
  char chunk[4096];
  const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
  if (got <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(got));
  return true;
}

void LoopbackServer::Serve(int fd) {
  // Closes the socket on every way out of this method.
  const Fd client(fd);
  std::string buffer;
  ReceivedRequest request;
  if (!ReadRequest(fd, buffer, request)) return;
  ScriptedReply reply;
  {
    // This lock is separate from mutex_, so a handler may call Requests() without deadlock and
    // finds the current request already recorded. Handler calls run one at a time, so a handler
    // needs no lock against itself.
    std::lock_guard lock(handlerMutex_);
    reply = handler_(request);
  }
  // Keeping the connection open invites the client to reuse it. Its second request is then read
  // and recorded, and the connection closes with no reply.
  const bool dropSecond = reply.dropSecondRequest;
  if (!Answer(fd, reply, dropSecond ? ShouldKeepAlive::Yes : ShouldKeepAlive::No)) return;
  if (dropSecond) ReadRequest(fd, buffer, request);  // and close without an answer
}

// Returns true only for a complete request. Bytes after it stay in buffer, so a second request
// that arrived together with the first is not lost.
bool LoopbackServer::ReadRequest(int fd, std::string& buffer, ReceivedRequest& request) {
  std::size_t headerEnd;
  while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadMore(fd, buffer)) return false;
  }
  request = {};
  std::size_t lineStart = 0;
  std::size_t lineEnd = buffer.find("\r\n");
  const std::string requestLine = buffer.substr(0, lineEnd);
  const std::size_t firstSpace = requestLine.find(' ');
  request.method = requestLine.substr(0, firstSpace);
  // The target lies between the first and last space: in "GET /a?b=1 HTTP/1.1" these are at 3 and
  // 10, which leaves the six characters "/a?b=1".
  request.target = requestLine.substr(firstSpace + 1, requestLine.rfind(' ') - firstSpace - 1);
  std::size_t contentLength = 0;
  // The last header ends exactly at headerEnd, so the next start lies beyond it and the loop
  // stops; a request without headers stops at once.
  while ((lineStart = lineEnd + 2) < headerEnd) {
    lineEnd = buffer.find("\r\n", lineStart);
    const std::string line = buffer.substr(lineStart, lineEnd - lineStart);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // A value of spaces only finds no other character and is erased whole.
    value.erase(0, value.find_first_not_of(' '));
    if (EqualsIgnoringAsciiCase(line.substr(0, colon), "content-length")) {
      // A missing or unreadable length leaves contentLength at 0, and the request is taken to have
      // no body.
      std::from_chars(value.data(), value.data() + value.size(), contentLength);
    }
    request.headers.emplace_back(line.substr(0, colon), std::move(value));
  }
  while (buffer.size() < headerEnd + 4 + contentLength) {
    if (!ReadMore(fd, buffer)) return false;
  }
  request.body = buffer.substr(headerEnd + 4, contentLength);
  buffer.erase(0, headerEnd + 4 + contentLength);
  {
    std::lock_guard lock(mutex_);
    // Recorded only after the body is complete, so a test woken by WaitForRequests sees the whole
    // request.
    requests_.push_back(request);
  }
  changed_.notify_all();
  return true;
}

// Returns true when the whole reply was sent; false tells Serve to close without waiting for
// another request.
bool LoopbackServer::Answer(int fd, const ScriptedReply& reply, ShouldKeepAlive keepAlive) {
  if (reply.hold) {
    std::string ignored;
    // Discards whatever the client sends until it leaves or the server stops.
    while (ReadMore(fd, ignored)) {
    }
    char probe;
    // Tells the two endings apart: a closed client reads as 0, while an open one with nothing to
    // read gives -1 and is not counted.
    if (::recv(fd, &probe, 1, MSG_DONTWAIT) == 0) {
      std::lock_guard lock(mutex_);
      ++clientsGone_;
    }
    changed_.notify_all();
    return false;
  }
  const std::string& body = reply.body;
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                         (reply.reason.empty() ? ReasonFor(reply.status) : reply.reason) + "\r\n";
  for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
  response += reply.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                            : "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (keepAlive == ShouldKeepAlive::No) response += "Connection: close\r\n";
  response += "\r\n";
  // Zero means a single piece: a 5-byte body gets a step of 6 and so one round. With a step of 4,
  // a 10-byte body goes out as 4, 4 and 2 bytes.
  const std::size_t pieceBytes = reply.pieceBytes == 0 ? body.size() + 1 : reply.pieceBytes;
  for (std::size_t at = 0; at < body.size(); at += pieceBytes) {
    const std::string piece = body.substr(at, pieceBytes);
    if (reply.chunked) {
      char size[32];
      // Chunk sizes are hexadecimal, so a piece of 26 bytes is announced as 1a.
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      response += size + piece + "\r\n";
    } else {
      response += piece;
    }
    // The first piece leaves together with the head, because response still holds it; clearing
    // afterwards keeps it from being sent twice.
    if (!SendAll(fd, response)) return false;
    response.clear();
  }
  if (reply.chunked) response += "0\r\n\r\n";
  // An empty body skips the loop, and its head goes out here. For a chunked reply this also sends
  // the closing zero chunk.
  return SendAll(fd, response);
}

// The socket is bound but not listening, so connections to its port are refused, and holding it
// keeps the kernel from giving the port to another listener.
RefusingPort::RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("could not reserve a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

}  // namespace quillfen::test_support
