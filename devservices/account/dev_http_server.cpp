/*
 * Runs an HTTP server on one background thread. An accept loop starts a session for each
 * connection, and the session alternates between reading a request and writing its reply until
 * keep-alive ends, an error occurs or the time runs out. The handler is called on that same
 * thread, so a slow call holds up every other connection. Sessions are kept alive only by their
 * pending callbacks and refer to the handler stored in the server, which therefore has to outlive
 * them.
 */
#include "dev_http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quillfen::devservices {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Set anew before each read and each write, and covers the whole operation: a request that
// trickles in for longer is cut off too.
constexpr auto kIdleTimeout = std::chrono::seconds(5);

http::response<http::string_body> ToBeast(const DevResponse& answer, unsigned version,
                                          bool keepAlive) {
  http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
  response.set(http::field::server, "quillfen-devservices");
  response.set(http::field::content_type, answer.contentType);
  // set() replaces a field of the same name, so a header from the handler overrides the two set
  // above.
  for (const auto& [name, value] : answer.headers) response.set(name, value);
  response.body() = answer.body;
  response.keep_alive(keepAlive);
  // Must follow the body, from which it derives Content-Length; on a kept connection the client
  // needs that to find the reply's end.
  response.prepare_payload();
  return response;
}

DevResponse PlainAnswer(int status, std::string text) {
  return {.status = status, .contentType = "text/plain; charset=utf-8", .body = std::move(text)};
}

// Must be owned by a shared_ptr before Read() is called, since the callbacks take
// shared_from_this(). Once no callback is pending, the session is destroyed and its socket closed.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const DevHandler& handler)
      : stream_(std::move(socket)), handler_(handler) {}

  void Read() {
    // A parser serves one message only, so each request gets a new one. The buffer stays, as it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(DevHttpServer::kMaxBodyBytes);
    stream_.expires_after(kIdleTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
  }

 private:
  void OnRead(beast::error_code error) {
    if (error == http::error::body_limit || error == http::error::header_limit) {
      // The rest of the request is still unread, so the connection cannot be used again and closes
      // after the reply. 11 is Beast's notation for HTTP/1.1.
      Write(ToBeast(PlainAnswer(413, "Request too large"), 11, false));
      return;
    }
    if (error) return;  // closed, timed out or malformed: drop the connection
    const auto& request = parser_->get();
    DevRequest in;
    in.method = std::string(request.method_string());
    const std::string target(request.target());
    const auto question = target.find('?');
    // For "/a?x=1" the mark is at 2, giving "/a" and "x=1". Without a mark, npos as the length
    // takes the whole target.
    in.path = target.substr(0, question);
    in.query = question == std::string::npos ? "" : target.substr(question + 1);
    in.contentType = std::string(request[http::field::content_type]);
    in.body = request.body();
    DevResponse answer;
    try {
      answer = handler_(in);
    } catch (const std::exception&) {
      answer = PlainAnswer(500, "Internal error");
    }
    Write(ToBeast(answer, request.version(), request.keep_alive()));
  }

  void Write(http::response<http::string_body> response) {
    // async_write only refers to the message, so the callback shares its ownership until the write
    // has ended.
    auto shared = std::make_shared<http::response<http::string_body>>(std::move(response));
    stream_.expires_after(kIdleTimeout);
    http::async_write(stream_, *shared,
                      [self = shared_from_this(), shared](beast::error_code error, std::size_t) {
                        if (error) return;
                        if (shared->keep_alive()) {
                          // The next request is read only after this reply is written, which keeps
                          // replies in request order.
                          self->Read();
                        } else {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                        }
                      });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  const DevHandler& handler_;
};

}  // namespace

struct DevHttpServer::Impl {
  Impl(const std::string& address, int port, DevHandler h) : handler(std::move(h)), acceptor(io) {
    const tcp::endpoint endpoint(asio::ip::make_address(address),
                                 static_cast<unsigned short>(port));
    if (!endpoint.address().is_loopback()) {
      throw std::runtime_error("The stand-in services listen on loopback addresses only");
    }
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // Queued before the thread starts; without pending work run() would return at once.
    Accept();
    thread = std::thread([this] { io.run(); });
  }

  void Accept() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error) return;  // closed by the destructor
      std::make_shared<Session>(std::move(socket), handler)->Read();
      Accept();
    });
  }

  // Declared before `io` so that it is destroyed after it: destroying `io` releases the pending
  // callbacks, and with them the sessions that refer to this handler.
  DevHandler handler;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::thread thread;
};

DevHttpServer::DevHttpServer(const std::string& address, int port, DevHandler handler) {
  try {
    impl_ = std::make_unique<Impl>(address, port, std::move(handler));
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("Cannot listen on " + address + ":" + std::to_string(port) + ": " +
                             e.code().message());
  }
}

DevHttpServer::~DevHttpServer() {
  // Must come before join(), because the pending accept would keep run() going. A handler call
  // already under way still finishes first.
  impl_->io.stop();
  impl_->thread.join();
}

// Asks the socket itself, so a server made with port 0 reports the port the system chose.
int DevHttpServer::Port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace quillfen::devservices
