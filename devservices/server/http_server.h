#pragma once
// A small HTTP/1.1 server for the local stand-in services: loopback only, one thread per
// connection (answers may be slow or held back on purpose), keep-alive, bounded requests.
//   HttpServer server({.port = 0}, [](const ServerRequest& r) { return ServerResponse{...}; });
//   server.Port();   // the port actually bound

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillfen::devservices {

struct ServerRequest {
  std::string method;                          // as sent, e.g. "POST"
  std::string target;                          // path and query as sent
  std::string path;                            // without the query
  std::map<std::string, std::string> query;    // decoded; a later repeat wins
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  // "" when absent.
  std::string Header(const std::string& lowerCaseName) const;
  std::string Query(const std::string& name) const;
};

struct ServerResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{};
  // Close the connection without writing anything: how a test makes a peer see a cut-off line.
  bool dropConnection = false;
};

using RequestHandler = std::function<ServerResponse(const ServerRequest&)>;
// How a service words a refusal that comes before, or instead of, its own handler (a malformed
// or oversized request, a failed handler, an unknown path).
using RefusalAnswer = std::function<ServerResponse(int status, const std::string& message)>;

struct HttpServerOptions {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::size_t maxHeaderBytes = 16 * 1024;
  // A longer body is answered 413 without calling the handler.
  std::size_t maxBodyBytes = 4 * 1024 * 1024;
  std::size_t maxConnections = 128;
  // A peer that sends or reads nothing for this long loses its connection.
  std::chrono::milliseconds ioTimeout{30'000};
  // Empty: a JSON document {"error": message}.
  RefusalAnswer refusal{};
};

class HttpServer {
 public:
  // Binds and listens before returning; throws std::runtime_error when it cannot, or when the
  // address is not a loopback address.
  // The handler runs on connection threads, several at once; an exception it throws is
  // answered 500 with the exception's message.
  HttpServer(HttpServerOptions options, RequestHandler handler);
  // Stops accepting, cuts every open connection and joins all threads.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const;
  // "http://127.0.0.1:PORT"
  std::string BaseUrl() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::devservices
