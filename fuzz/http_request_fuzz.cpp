// The listener's reading of requests, over a real loopback connection: each input is the
// bytes a client sends before it shuts its side. Whatever they are, the connection ends, and
// every request handed on keeps the listener's promises about its method, path and query.
// Built twice: as the game server listens (bodies refused on their head), and with
// QUILLFEN_FUZZ_BODY_BYTES as the stand-ins listen (bodies read up to that bound, refusals
// worded as a service's error document).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "backends/http_listener/beast_http_listener.h"
#include "fuzz_check.h"

using namespace quillfen;
using quillfen::fuzz::Check;

namespace {

void CheckRequest(const HttpListenerRequest& request) {
  Check(!request.method.empty(), "a request has a method");
  Check(request.path.starts_with("/"), "a path begins with /");
  for (const char c : request.path + request.query) {
    const auto byte = static_cast<unsigned char>(c);
    Check(byte > 0x20 && byte != 0x7f, "a target holds no white space or control bytes");
  }
  Check(request.path.find("/./") == std::string::npos &&
            request.path.find("/../") == std::string::npos && !request.path.ends_with("/.") &&
            !request.path.ends_with("/.."),
        "a path has no dot segments");
  Check(request.query.empty() || request.query.starts_with("?"), "a query begins with ?");
  Check(request.path.find('?') == std::string::npos, "the query is not in the path");
  const auto length = request.Header("Content-Length");
#ifdef QUILLFEN_FUZZ_BODY_BYTES
  Check(request.body.size() <= QUILLFEN_FUZZ_BODY_BYTES, "a body stays within its bound");
  if (length && !request.Header("Transfer-Encoding")) {
    // A length may be written with leading zeros ("0020" is 20).
    std::string_view said = *length;
    while (said.size() > 1 && said.front() == '0') said.remove_prefix(1);
    Check(said == std::to_string(request.body.size()), "a body is as long as it said");
  }
#else
  // No body is ever parsed: a request that announces one is refused on its head.
  Check(!request.Header("Transfer-Encoding"), "a request with a transfer coding is refused");
  Check(!length || length->find_first_not_of('0') == std::string_view::npos,
        "a request with a body is refused");
  Check(request.body.empty(), "no body is handed on");
#endif
}

#ifdef QUILLFEN_FUZZ_BODY_BYTES
backends::BeastHttpListenerFactory MakeFactory() {
  backends::HttpListenerLimits limits;
  limits.bodyBytes = QUILLFEN_FUZZ_BODY_BYTES;
  return {limits, [](int status, std::string_view reason) {
            return backends::HttpListenerRefusal{"application/json",
                                                 {{"X-Refused", std::to_string(status)}},
                                                 "{\"error\":\"" + std::string(reason) + "\"}"};
          }};
}
#else
backends::BeastHttpListenerFactory MakeFactory() { return backends::BeastHttpListenerFactory(); }
#endif

// The listener and a thread that answers every request it hands on.
class Listening {
 public:
  static Listening& Get() {
    static Listening listening;
    return listening;
  }
  int Port() const { return listener_->Port(); }

 private:
  Listening() : factory_(MakeFactory()), listener_(factory_.Listen(0)) {
    server_ = std::jthread([this](std::stop_token stop) {
      while (auto context = listener_->GetContext(stop)) {
        CheckRequest(context->request);
        try {
          context->response->SetContentType("text/plain");
          context->response->SetContentLength(2);
          context->response->Write(std::span<const char>("ok", 2));
          context->response->Close();
        } catch (const std::exception&) {
          // The client has gone already.
        }
      }
    });
  }

  backends::BeastHttpListenerFactory factory_;
  std::unique_ptr<HttpListener> listener_;
  std::jthread server_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int port = Listening::Get().Port();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(fd >= 0, "a client socket opens");
  // Reset rather than a closing handshake: no TIME_WAIT left behind per input.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's timer signal interrupts the calls below now and then; they carry on.
  int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  while (connected != 0 && (errno == EINTR || errno == EALREADY)) {
    pollfd writable{fd, POLLOUT, 0};
    ::poll(&writable, 1, 1000);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (connected != 0 && errno == EISCONN) connected = 0;
  }
  Check(connected == 0, "the listener accepts");
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t wrote = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;  // the listener closed the connection early, as it may
    sent += static_cast<std::size_t>(wrote);
  }
  ::shutdown(fd, SHUT_WR);
  // Every bound of the listener is longer than what it takes to see the end of this input.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  char buffer[16 * 1024];
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    Check(ready == 1, "the listener ends a connection whose client ended");
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
  }
  ::close(fd);
  return 0;
}
