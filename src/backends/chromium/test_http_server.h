#pragma once
// A small HTTP/1.1 server for the backend's tests: loopback, port 0, one request per
// connection, handler calls serialised. Ready when constructed.
//   TestHttpServer server([](const TestRequest& r) { return TestResponse{.body = "<p>hi</p>"}; });

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quillfen::backends::testing {

struct TestRequest {
  std::string method;
  std::string path;   // as sent, without the query
  std::string query;  // without '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct TestResponse {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

inline TestResponse Respond(int status, std::string contentType, std::string body,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
  return TestResponse{status, std::move(contentType), std::move(body), std::move(headers)};
}
inline TestResponse Html(std::string body, int status = 200) {
  return Respond(status, "text/html; charset=utf-8", std::move(body));
}
inline TestResponse Json(std::string body, int status = 200) {
  return Respond(status, "application/json", std::move(body));
}
inline TestResponse Redirect(std::string location) {
  return Respond(302, "text/html", "", {{"Location", std::move(location)}});
}

class TestHttpServer {
 public:
  using Handler = std::function<TestResponse(const TestRequest&)>;
  explicit TestHttpServer(Handler handler);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int Port() const { return port_; }
  std::string Url(std::string_view pathAndQuery) const;

 private:
  void Accept();
  void Serve(int client);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;  // clients_, threads_, stopping_; and serialises the handler
  std::mutex handlerMutex_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  std::thread acceptor_;
};

}  // namespace quillfen::backends::testing
