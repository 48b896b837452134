#pragma once
// The HTTP listener on Boost.Beast: loopback only, many keep-alive connections, run by the
// serving thread itself while it waits in GetContext; complete requests come out in arrival
// order and are answered on that thread, with no hand-over between threads, or on threads of
// the user's own (the stand-ins, whose answers may be slow).
//   backends::BeastHttpListenerFactory listeners(log);
//   SimpleHTTPServer server(root, 13579, controller, 16, {log, listeners, package});

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends/http_listener/request_target.h"  // RemoveDotSegments
#include "platform/http_listener.h"
#include "platform/log.h"

namespace quillfen::backends {

struct HttpListenerLimits {
  std::size_t headerBytes = 16 * 1024;      // request line and headers together
  std::size_t requestLineBytes = 8 * 1024;  // request target alone
  // A request body, of a length or chunked, up to this many bytes, read within the request
  // bound. 0 takes none: a request that announces a body is refused on its head.
  std::size_t bodyBytes = 0;
  // At the cap the connection that has waited longest for a complete request makes room, be it
  // idle or halfway through one; with every connection being answered, a new one is closed.
  std::size_t connections = 256;
  std::chrono::milliseconds firstRequestTimeout{10'000};  // a new connection without a byte
  std::chrono::milliseconds requestTimeout{10'000};       // from a request's first byte to its end
  std::chrono::milliseconds idleTimeout{75'000};  // a keep-alive connection without a request
  // With one answer at a time, a reader that stalls holds up every request: an answer that
  // makes no progress for writeTimeout, or that falls below minimumWriteRate (bytes a second,
  // averaged, after a first writeTimeout of grace; 0 for none), loses its connection.
  std::chrono::milliseconds writeTimeout{5'000};
  std::uint64_t minimumWriteRate = 1024 * 1024;
};

// What a refusal that the listener makes itself (400, 408, 411, 413, 414, 431) carries, for a
// service whose clients read its error documents. By default a refusal has no body.
struct HttpListenerRefusal {
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
// Called on the serving thread with the status and its reason phrase; must not throw.
using HttpListenerRefusalWording =
    std::function<HttpListenerRefusal(int status, std::string_view reason)>;

class BeastHttpListenerFactory : public HttpListenerFactory {
 public:
  explicit BeastHttpListenerFactory(HttpListenerLimits limits = {}) : limits_(limits) {}
  // Failures to accept connections (out of descriptors, for example) go to `log`.
  explicit BeastHttpListenerFactory(Log& log, HttpListenerLimits limits = {})
      : limits_(limits), log_(&log) {}
  BeastHttpListenerFactory(HttpListenerLimits limits, HttpListenerRefusalWording wording)
      : limits_(limits), wording_(std::move(wording)) {}
  std::unique_ptr<HttpListener> Listen(int port) override;

 private:
  HttpListenerLimits limits_;
  Log* log_ = nullptr;
  HttpListenerRefusalWording wording_;
};

}  // namespace quillfen::backends
