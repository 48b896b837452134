#include "server/http_server.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/ascii.h"
#include "platform/percent_coding.h"
#include "platform/thread_name.h"
#include "server/router.h"

namespace quillfen::devservices {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string ServerRequest::Header(const std::string& lowerCaseName) const {
  auto found = headers.find(lowerCaseName);
  return found == headers.end() ? std::string() : found->second;
}

std::string ServerRequest::Query(const std::string& name) const {
  auto found = query.find(name);
  return found == query.end() ? std::string() : found->second;
}

namespace {

void ParseTarget(ServerRequest& request) {
  const auto mark = request.target.find('?');
  request.path = request.target.substr(0, mark);
  if (mark == std::string::npos) return;
  const std::string query = request.target.substr(mark + 1);
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const auto equals = pair.find('=');
      request.query[PercentDecode(pair.substr(0, equals))] =
          equals == std::string::npos ? std::string() : PercentDecode(pair.substr(equals + 1));
    }
    start = end + 1;
  }
}

void SetTimeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

http::response<http::string_body> ToBeast(const ServerResponse& answer, unsigned version,
                                          bool keepAlive) {
  http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
  response.set(http::field::server, "quillfen-devservices");
  if (!answer.contentType.empty()) response.set(http::field::content_type, answer.contentType);
  for (const auto& [name, value] : answer.headers) response.set(name, value);
  response.body() = answer.body;
  response.keep_alive(keepAlive);
  response.prepare_payload();
  return response;
}

}  // namespace

struct HttpServer::Impl {
  struct Connection {
    tcp::socket socket;
    std::thread thread;
    std::atomic<bool> finished{false};
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  };

  Impl(HttpServerOptions o, RequestHandler h)
      : options(std::move(o)), handler(std::move(h)), acceptor(io) {
    try {
      const tcp::endpoint endpoint(asio::ip::make_address(options.address),
                                   static_cast<unsigned short>(options.port));
      // The stand-ins keep development members and tokens behind plain HTTP: this machine only.
      if (!endpoint.address().is_loopback()) {
        throw std::invalid_argument("not a loopback address");
      }
      acceptor.open(endpoint.protocol());
      acceptor.set_option(asio::socket_base::reuse_address(true));
      acceptor.bind(endpoint);
      acceptor.listen();
    } catch (const std::exception& e) {
      throw std::runtime_error("Cannot listen on " + options.address + ":" +
                               std::to_string(options.port) + ": " + e.what());
    }
    port = acceptor.local_endpoint().port();
    Accept();
    acceptThread = std::thread([this] {
      NameThisThread("standin-accept");
      io.run();
    });
  }

  ~Impl() {
    io.stop();
    acceptThread.join();
    std::lock_guard lock(mutex);
    // Wakes every connection thread out of its blocking read or write.
    for (auto& connection : connections) {
      ::shutdown(connection.socket.native_handle(), SHUT_RDWR);
    }
    for (auto& connection : connections) connection.thread.join();
  }

  void Accept() {
    acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;  // stopped
      std::lock_guard lock(mutex);
      connections.remove_if([](Connection& c) {
        if (!c.finished.load()) return false;
        c.thread.join();
        return true;
      });
      if (connections.size() < options.maxConnections) {
        SetTimeouts(socket.native_handle(), options.ioTimeout);
        Connection& connection = connections.emplace_back(std::move(socket));
        connection.thread = std::thread([this, &connection] {
          NameThisThread("standin-conn");
          Serve(connection.socket);
          // The descriptor stays open until the connection is reaped, so that a stop never
          // shuts down a number the system has handed out again.
          ::shutdown(connection.socket.native_handle(), SHUT_RDWR);
          connection.finished.store(true);
        });
      }
      Accept();
    });
  }

  void Serve(tcp::socket& socket) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(options.maxHeaderBytes));
      parser.body_limit(options.maxBodyBytes);
      beast::error_code error;
      http::read(socket, buffer, parser, error);
      if (error == http::error::body_limit) {
        Write(socket, Refusal(413, "Request body too large"), 11, false);
        return;
      }
      if (error == http::error::end_of_stream || error == asio::error::connection_reset) return;
      if (error) {
        if (parser.got_some() && !parser.is_header_done()) {
          Write(socket, Refusal(400, "Malformed request"), 11, false);
        }
        return;
      }
      auto& message = parser.get();
      ServerRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message) {
        request.headers[ToAsciiLower(std::string(field.name_string()))] =
            std::string(field.value());
      }
      request.body = std::move(message.body());
      ParseTarget(request);
      ServerResponse answer;
      try {
        answer = handler(request);
      } catch (const std::exception& e) {
        answer = Refusal(500, e.what());
      }
      if (answer.dropConnection) return;
      const bool keepAlive = message.keep_alive();
      if (!Write(socket, answer, message.version(), keepAlive) || !keepAlive) return;
    }
  }

  ServerResponse Refusal(int status, const std::string& message) const {
    return options.refusal ? options.refusal(status, message) : JsonError(status, message);
  }

  static bool Write(tcp::socket& socket, const ServerResponse& answer, unsigned version,
                    bool keepAlive) {
    auto response = ToBeast(answer, version, keepAlive);
    beast::error_code error;
    http::write(socket, response, error);
    if (!keepAlive) socket.shutdown(tcp::socket::shutdown_send, error);
    return !error;
  }

  HttpServerOptions options;
  RequestHandler handler;
  asio::io_context io;
  tcp::acceptor acceptor;
  int port = 0;
  std::mutex mutex;
  std::list<Connection> connections;  // a list: a connection's thread holds its address
  std::thread acceptThread;           // last: starts after, and stops before, what it uses
};

HttpServer::HttpServer(HttpServerOptions options, RequestHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

HttpServer::~HttpServer() = default;

int HttpServer::Port() const { return impl_->port; }

std::string HttpServer::BaseUrl() const {
  return "http://" + impl_->options.address + ":" + std::to_string(impl_->port);
}

}  // namespace quillfen::devservices
