#pragma once
// The HTTP listener on Boost.Beast: loopback only, many keep-alive connections served by one
// I/O thread, complete requests queued for the serving thread in arrival order.
//   backends::BeastHttpListenerFactory listeners;
//   SimpleHTTPServer server(root, 13579, controller, 16, {log, listeners, package});

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http_listener.h"

namespace quillfen::backends {

struct HttpListenerLimits {
  std::size_t headerBytes = 16 * 1024;               // request line and headers together
  std::size_t requestLineBytes = 8 * 1024;           // request target alone
  std::uint64_t bodyBytes = 1024 * 1024;             // read and dropped
  std::size_t connections = 256;                     // further connections are closed at once
  std::chrono::milliseconds requestTimeout{10'000};  // from a request's first byte to its end
  std::chrono::milliseconds idleTimeout{75'000};     // a keep-alive connection without a request
  std::chrono::milliseconds writeTimeout{30'000};    // a peer that stops reading the answer
};

class BeastHttpListenerFactory : public HttpListenerFactory {
 public:
  explicit BeastHttpListenerFactory(HttpListenerLimits limits = {}) : limits_(limits) {}
  std::unique_ptr<HttpListener> Listen(int port) override;

 private:
  HttpListenerLimits limits_;
};

// Resolves "." and ".." segments of an escaped path; ".." never climbs above "/".
std::string RemoveDotSegments(std::string_view path);

}  // namespace quillfen::backends
