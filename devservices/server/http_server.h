#pragma once
// The local stand-in services' HTTP server: the project's own HTTP listener, with its bounds,
// deadlines, idle time and connection cap, and each request's handler run on a thread of its
// own, since a stand-in's answer may be slow or held back on purpose.
//   HttpServer server({.port = 0}, [](const ServerRequest& r) { return ServerResponse{...}; });
//   server.Port();   // the port actually bound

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
  std::string target;                          // path and query
  std::string path;                            // escaped as sent, dot segments resolved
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
  std::string address = "127.0.0.1";  // the listener's address, the only one taken
  int port = 0;                       // 0: any free port
  // A longer body is answered 413 without calling the handler.
  std::size_t maxBodyBytes = 4 * 1024 * 1024;
  // At the cap the connection that has waited longest for a request makes room.
  std::size_t maxConnections = 128;
  // Empty: a JSON document {"error": message}.
  RefusalAnswer refusal{};
};

class HttpServer {
 public:
  // Listens before returning; throws IoError when it cannot, or when the address is not
  // 127.0.0.1.
  // The handler runs on answer threads, several at once; an exception it throws is answered
  // 500 with the exception's message.
  HttpServer(HttpServerOptions options, RequestHandler handler);
  // Stops the listener, which cuts every open connection, and joins every thread once its
  // handler has returned.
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
