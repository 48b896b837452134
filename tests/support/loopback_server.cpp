#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "platform/ascii.h"

namespace quillfen::test_support {

using namespace std::chrono_literals;

namespace {

bool SendAll(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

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

LoopbackServer::LoopbackServer(ScriptedReply reply)
    : reply_(std::move(reply)), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_.get(), 16) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("test server set-up failed");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  ::close(stopPipe_[1]);  // wakes every poll of the server thread
  thread_.join();
  ::close(stopPipe_[0]);
}

std::string LoopbackServer::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<ReceivedRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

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
  while (::poll(fds, 2, -1) < 0) {
  }
  return (fds[1].revents & (POLLIN | POLLHUP)) == 0;
}

void LoopbackServer::Serve() {
  while (WaitReadable(listener_.get())) {
    Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() >= 0) Handle(client.get());
  }
}

bool LoopbackServer::ReadMore(int fd, std::string& buffer) {
  if (!WaitReadable(fd)) return false;
  char chunk[4096];
  const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
  if (got <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(got));
  return true;
}

void LoopbackServer::Handle(int fd) {
  std::string buffer;
  if (!HandleOne(fd, buffer, ShouldKeepAlive(reply_.dropSecondRequest))) return;
  if (reply_.dropSecondRequest) HandleOne(fd, buffer, ShouldKeepAlive::No, ShouldAnswer::No);
}

bool LoopbackServer::HandleOne(int fd, std::string& buffer, ShouldKeepAlive keepAlive,
                               ShouldAnswer answer) {
  std::size_t headerEnd;
  while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadMore(fd, buffer)) return false;
  }
  ReceivedRequest request;
  std::size_t lineStart = 0;
  std::size_t lineEnd = buffer.find("\r\n");
  const std::string requestLine = buffer.substr(0, lineEnd);
  const std::size_t firstSpace = requestLine.find(' ');
  request.method = requestLine.substr(0, firstSpace);
  request.target = requestLine.substr(firstSpace + 1, requestLine.rfind(' ') - firstSpace - 1);
  std::size_t contentLength = 0;
  while ((lineStart = lineEnd + 2) < headerEnd) {
    lineEnd = buffer.find("\r\n", lineStart);
    const std::string line = buffer.substr(lineStart, lineEnd - lineStart);
    const std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
    if (EqualsIgnoringAsciiCase(line.substr(0, colon), "content-length"))
      contentLength = std::stoul(value);
  }
  while (buffer.size() < headerEnd + 4 + contentLength) {
    if (!ReadMore(fd, buffer)) return false;
  }
  request.body = buffer.substr(headerEnd + 4, contentLength);
  buffer.erase(0, headerEnd + 4 + contentLength);
  const std::string target = request.target;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  changed_.notify_all();
  if (answer == ShouldAnswer::No) return false;

  if (reply_.hold) {
    std::string ignored;
    while (ReadMore(fd, ignored)) {
    }
    char probe;
    if (::recv(fd, &probe, 1, MSG_DONTWAIT) == 0) {
      std::lock_guard lock(mutex_);
      ++clientsGone_;
    }
    changed_.notify_all();
    return false;
  }
  const std::string body = reply_.echoTarget ? target : reply_.body;
  std::string response = "HTTP/1.1 " + std::to_string(reply_.status) + " " + reply_.reason + "\r\n";
  for (const auto& [name, value] : reply_.headers) response += name + ": " + value + "\r\n";
  response += reply_.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                             : "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (keepAlive == ShouldKeepAlive::No) response += "Connection: close\r\n";
  response += "\r\n";
  const std::size_t pieceBytes = reply_.pieceBytes == 0 ? body.size() + 1 : reply_.pieceBytes;
  for (std::size_t at = 0; at < body.size(); at += pieceBytes) {
    const std::string piece = body.substr(at, pieceBytes);
    if (reply_.chunked) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      response += size + piece + "\r\n";
    } else {
      response += piece;
    }
    if (!SendAll(fd, response)) return false;
    response.clear();
  }
  if (reply_.chunked) response += "0\r\n\r\n";
  return SendAll(fd, response);
}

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
