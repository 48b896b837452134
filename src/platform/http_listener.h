#pragma once
// The HTTP listener: accepts requests on one loopback port and hands them, complete and in
// arrival order, to one serving thread. Each request comes with its response to fill in, on
// that thread or on another while the serving thread waits for the next request.
//   auto listener = factory.Listen(13579);
//   while (auto context = listener->GetContext(stopToken)) { ...; context->response->Close(); }

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ascii.h"

namespace quillfen {

struct HttpListenerRequest {
  std::string method;
  // Escaped form, percent-escapes as they arrived, dot segments resolved; begins with "/".
  std::string path;
  // As received, beginning with "?"; empty when the request had no query.
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  // Empty unless the listener takes request bodies.
  std::string body{};

  // The first header of that name (names compare ignoring ASCII letter case), or nullopt.
  std::optional<std::string_view> Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (EqualsIgnoringAsciiCase(key, name)) return std::string_view(value);
    }
    return std::nullopt;
  }
};

// One answer. Setters apply until the head is sent, which happens with the first bytes that
// leave (a Flush, a Write that fills the output buffer, or Close); after that they throw.
// A setter called after body bytes were buffered but before any byte left starts the answer
// over: the buffered bytes are dropped (a failure found mid-file can still become a 500).
// Every operation throws IoError when the peer cannot be written to or the listener stops.
// One thread at a time uses a response. A response must be completed or aborted before its
// listener is destroyed; one destroyed without Close is aborted.
class HttpListenerResponse {
 public:
  virtual ~HttpListenerResponse() = default;
  virtual void SetStatusCode(int code) = 0;
  virtual void SetReasonPhrase(std::string_view reason) = 0;
  virtual void SetContentType(std::string_view type) = 0;
  virtual void SetContentLength(std::int64_t length) = 0;
  virtual void AddHeader(std::string_view name, std::string_view value) = 0;
  // True once a byte of the answer has left; until then the whole answer can still change.
  virtual bool HeadSent() const = 0;
  virtual void Write(std::span<const char> data) = 0;
  virtual void Flush() = 0;
  // Completes the answer. The connection carries the client's next request when it can.
  virtual void Close() = 0;
  // Ends the answer without completing it; the connection is closed.
  virtual void Abort() = 0;
};

struct HttpListenerContext {
  HttpListenerRequest request;
  std::unique_ptr<HttpListenerResponse> response;
};

class HttpListener {
 public:
  virtual ~HttpListener() = default;
  // The bound port (the chosen one when the listener was asked for port 0).
  virtual int Port() const = 0;
  // Waits for the next complete request; nullopt once stop is requested or Stop was called.
  virtual std::optional<HttpListenerContext> GetContext(std::stop_token stop) = 0;
  // Any thread. Closes the listening socket and every connection; idempotent.
  virtual void Stop() = 0;
};

// Created where the serving thread starts so that the listener lives on that thread.
class HttpListenerFactory {
 public:
  virtual ~HttpListenerFactory() = default;
  // Listens on 127.0.0.1:port; throws IoError when the port cannot be opened.
  virtual std::unique_ptr<HttpListener> Listen(int port) = 0;
};

}  // namespace quillfen
