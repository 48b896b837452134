#pragma once
// An HTTP listener for tests: the test queues requests, the server under test takes them
// from GetContext, and each response records every call made on it.
//   fakes::FakeHttpListener listener;   // also its own factory
//   auto answer = listener.Request("/index.html", "?a=1");   // blocks until answered
//   answer.status, answer.pieces, answer.body

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_listener.h"

namespace quillfen::fakes {

struct RecordedResponse {
  int status = 200;
  std::string reason;
  std::string contentType;
  std::int64_t contentLength = -1;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::size_t> pieces;  // the size of every Write, in order
  std::string body;
  bool closed = false;
  bool aborted = false;
};

// Answers on the port it claims, 4242; Stop does nothing, GetContext ends with its stop token.
class FakeHttpListener : public HttpListener, public HttpListenerFactory {
 public:
  std::unique_ptr<HttpListener> Listen(int port) override;

  // Queues one GET carrying Host 127.0.0.1:4242 and waits until the server has answered it.
  RecordedResponse Request(std::string path, std::string query = "");
  // Queues the request as given and waits until the server has answered it.
  RecordedResponse Request(HttpListenerRequest request);

  int Port() const override { return 4242; }
  std::optional<HttpListenerContext> GetContext(std::stop_token stop) override;
  void Stop() override {}

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<HttpListenerContext> queue_;
};

}  // namespace quillfen::fakes
