#pragma once
// A small HTTP/1.1 server for the local stand-in services: loopback only, one serving thread,
// every request handed to one handler that answers it whole.
//   DevHttpServer server("127.0.0.1", 0, [](const DevRequest& r) { return DevResponse{...}; });
//   int port = server.Port();

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillfen::devservices {

struct DevRequest {
  std::string method;
  std::string path;   // the target up to "?", not decoded
  std::string query;  // after "?", not decoded; empty when there is none
  std::string contentType;
  std::string body;
};

struct DevResponse {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{};
};

using DevHandler = std::function<DevResponse(const DevRequest&)>;

// Requests whose head or body exceed kMaxBodyBytes are answered 413 without reaching the
// handler; a handler that throws answers 500. A connection idle for a few seconds is closed.
class DevHttpServer {
 public:
  static constexpr std::size_t kMaxBodyBytes = 64 * 1024;

  // Binds at once (port 0: a free one); throws std::runtime_error when it cannot.
  DevHttpServer(const std::string& address, int port, DevHandler handler);
  ~DevHttpServer();  // stops and joins
  DevHttpServer(const DevHttpServer&) = delete;
  DevHttpServer& operator=(const DevHttpServer&) = delete;

  int Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::devservices
