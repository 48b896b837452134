#pragma once
// The HTTP request facility: form POSTs and GETs with buffered text responses.
// Send() never blocks on the network; the returned request reports its result
// once it has finished, and destroying it aborts an unfinished exchange.
//   auto request = http.Send({.method = "GET", .url = url, .timeoutSeconds = 8});
//   ... co_await WaitForRequest(*request); request->responseCode() ...
// A thread of its own blocks instead: request->WaitUntilDone(stopToken, deadline).

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen {

enum class HttpResult {
  InProgress,
  Success,              // a completed exchange with a response code below 400
  ConnectionError,      // no response: refused, DNS or TLS failure, timeout
  ProtocolError,        // a response code of 400 or more
  DataProcessingError,  // the received data could not be processed
};

struct HttpRequestSpec {
  // The {} initialisers let callers use designated initialisers without -Wextra noise.
  std::string method{};  // "POST" or "GET"
  std::string url{};
  std::string body{};         // sent as is for POST
  std::string contentType{};  // Content-Type of a POST body
  std::vector<std::pair<std::string, std::string>> headers{};
  int timeoutSeconds = 0;  // whole-request timeout; 0 for none
};

// A request in flight or finished. Read from the thread that sent it only.
class HttpRequest {
 public:
  virtual ~HttpRequest() = default;
  virtual HttpResult result() const = 0;
  bool IsDone() const { return result() != HttpResult::InProgress; }
  // Blocks until the request has finished (true), or until `stop` is requested or
  // `deadline` passes (false); time_point::max() waits with no deadline. The frame loop
  // looks at IsDone() each frame instead.
  virtual bool WaitUntilDone(std::stop_token stop,
                             std::chrono::steady_clock::time_point deadline) const = 0;
  // 0 when no response arrived.
  virtual std::int64_t responseCode() const = 0;
  virtual const std::string& text() const = 0;
  virtual const std::string& error() const = 0;
  // The value of a response header, its name matched without regard to case; "" when the
  // response has no such header or has not arrived.
  virtual std::string responseHeader(std::string_view name) const = 0;
};

class HttpRequestFacility {
 public:
  virtual ~HttpRequestFacility() = default;
  virtual std::unique_ptr<HttpRequest> Send(HttpRequestSpec spec) = 0;
};

}  // namespace quillfen
