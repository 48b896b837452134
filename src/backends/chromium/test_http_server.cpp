#include "backends/chromium/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "platform/ascii.h"

namespace quillfen::backends::testing {
namespace {

std::string_view ReasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

}  // namespace

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("test server: cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int client : clients_) shutdown(client, SHUT_RDWR);
  }
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
  close(listener_);
}

std::string TestHttpServer::Url(std::string_view pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

void TestHttpServer::Accept() {
  while (true) {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close(client);
      return;
    }
    clients_.push_back(client);
    threads_.emplace_back([this, client] { Serve(client); });
  }
}

void TestHttpServer::Serve(int client) {
  std::string data;
  char chunk[8192];
  std::size_t headerEnd = std::string::npos;
  std::size_t contentLength = 0;
  TestRequest request;
  bool complete = false;
  while (!complete) {
    const ssize_t n = read(client, chunk, sizeof chunk);
    if (n <= 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      const auto lineEnd = data.find("\r\n");
      const std::string line = data.substr(0, lineEnd);
      const auto firstSpace = line.find(' ');
      const auto secondSpace = line.find(' ', firstSpace + 1);
      request.method = line.substr(0, firstSpace);
      const std::string target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
      const auto question = target.find('?');
      request.path = target.substr(0, question);
      if (question != std::string::npos) request.query = target.substr(question + 1);
      std::size_t position = lineEnd + 2;
      while (position < headerEnd) {
        const auto end = data.find("\r\n", position);
        const std::string header = data.substr(position, end - position);
        const auto colon = header.find(':');
        if (colon != std::string::npos) {
          std::string value = header.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          request.headers.emplace_back(ToAsciiLower(header.substr(0, colon)), value);
          if (ToAsciiLower(header.substr(0, colon)) == "content-length")
            contentLength = std::stoul(value);
        }
        position = end + 2;
      }
    }
    if (data.size() >= headerEnd + 4 + contentLength) {
      request.body = data.substr(headerEnd + 4, contentLength);
      complete = true;
    }
  }
  if (complete) {
    TestResponse response;
    {
      std::lock_guard lock(handlerMutex_);
      response = handler_(request);
    }
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      std::string(ReasonFor(response.status)) +
                      "\r\nContent-Type: " + response.contentType +
                      "\r\nContent-Length: " + std::to_string(response.body.size()) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n" + response.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  std::lock_guard lock(mutex_);
  shutdown(client, SHUT_RDWR);
  close(client);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

}  // namespace quillfen::backends::testing
