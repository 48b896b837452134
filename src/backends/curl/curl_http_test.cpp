#include "backends/curl/curl_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ascii.h"

namespace quillfen::backends {
namespace {

using namespace std::chrono_literals;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Empty when absent; `present` tells the two apart.
  std::string Header(const std::string& name, bool* present = nullptr) const {
    for (const auto& [key, value] : headers) {
      if (EqualsIgnoringAsciiCase(key, name)) {
        if (present) *present = true;
        return value;
      }
    }
    if (present) *present = false;
    return {};
  }
};

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  bool echoTarget = false;  // the body is the request target
  bool hold = false;        // never answer: wait until the client leaves or the server stops
  // Answer the first request of a connection and keep the connection open; read a second
  // request on it and close without an answer, as a server does whose idle timer just ran out.
  bool dropSecondRequest = false;
  // Send the body in pieces of this many bytes, each in its own write; 0 for one write.
  std::size_t pieceBytes = 0;
  bool chunked = false;  // Transfer-Encoding: chunked instead of Content-Length
};

// A one-connection-at-a-time HTTP/1.1 server on 127.0.0.1, port 0, that gives
// every request the same reply and records what it received.
class TestServer {
 public:
  explicit TestServer(Reply reply)
      : reply_(std::move(reply)), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.get(), 16) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
      throw std::runtime_error("test server set-up failed");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~TestServer() {
    ::close(stopPipe_[1]);  // wakes every poll of the server thread
    thread_.join();
    ::close(stopPipe_[0]);
  }

  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }

  std::vector<ReceivedRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  bool WaitForRequests(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return requests_.size() >= count; });
  }

  bool WaitForClientsGone(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return clientsGone_ >= count; });
  }

 private:
  // Waits until fd is readable; false when the server is stopping.
  bool WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & (POLLIN | POLLHUP)) == 0;
  }

  void Serve() {
    while (WaitReadable(listener_.get())) {
      Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() >= 0) Handle(client.get());
    }
  }

  bool ReadMore(int fd, std::string& buffer) {
    if (!WaitReadable(fd)) return false;
    char chunk[4096];
    const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  void Handle(int fd) {
    std::string buffer;
    if (!HandleOne(fd, buffer, ShouldKeepAlive(reply_.dropSecondRequest))) return;
    if (reply_.dropSecondRequest) HandleOne(fd, buffer, ShouldKeepAlive::No, ShouldAnswer::No);
  }

  enum class ShouldKeepAlive { No, Yes };
  enum class ShouldAnswer { No, Yes };

  // Reads one request from `buffer` and the connection, records it and answers it; false when
  // the connection ended first.
  bool HandleOne(int fd, std::string& buffer, ShouldKeepAlive keepAlive,
                 ShouldAnswer answer = ShouldAnswer::Yes) {
    std::size_t headerEnd;
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(fd, buffer)) return false;
    }
    ReceivedRequest request;
    std::size_t lineStart = 0;
    std::size_t lineEnd = buffer.find("\r\n");
    const std::string requestLine = buffer.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, requestLine.rfind(' ') - firstSpace - 1);
    std::size_t contentLength = 0;
    while ((lineStart = lineEnd + 2) < headerEnd) {
      lineEnd = buffer.find("\r\n", lineStart);
      const std::string line = buffer.substr(lineStart, lineEnd - lineStart);
      const std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
      if (EqualsIgnoringAsciiCase(line.substr(0, colon), "content-length"))
        contentLength = std::stoul(value);
    }
    while (buffer.size() < headerEnd + 4 + contentLength) {
      if (!ReadMore(fd, buffer)) return false;
    }
    request.body = buffer.substr(headerEnd + 4, contentLength);
    buffer.erase(0, headerEnd + 4 + contentLength);
    const std::string target = request.target;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    changed_.notify_all();
    if (answer == ShouldAnswer::No) return false;

    if (reply_.hold) {
      std::string ignored;
      while (ReadMore(fd, ignored)) {
      }
      char probe;
      if (::recv(fd, &probe, 1, MSG_DONTWAIT) == 0) {
        std::lock_guard lock(mutex_);
        ++clientsGone_;
      }
      changed_.notify_all();
      return false;
    }
    const std::string body = reply_.echoTarget ? target : reply_.body;
    std::string response =
        "HTTP/1.1 " + std::to_string(reply_.status) + " " + reply_.reason + "\r\n";
    for (const auto& [name, value] : reply_.headers) response += name + ": " + value + "\r\n";
    response += reply_.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                               : "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (keepAlive == ShouldKeepAlive::No) response += "Connection: close\r\n";
    response += "\r\n";
    const std::size_t pieceBytes = reply_.pieceBytes == 0 ? body.size() + 1 : reply_.pieceBytes;
    for (std::size_t at = 0; at < body.size(); at += pieceBytes) {
      const std::string piece = body.substr(at, pieceBytes);
      if (reply_.chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        response += size + piece + "\r\n";
      } else {
        response += piece;
      }
      if (!SendAll(fd, response)) return false;
      response.clear();
    }
    if (reply_.chunked) response += "0\r\n\r\n";
    return SendAll(fd, response);
  }

  // False when the client has gone.
  static bool SendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) return false;
      sent += static_cast<std::size_t>(wrote);
    }
    return true;
  }

  Reply reply_;
  Fd listener_;
  int port_ = 0;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedRequest> requests_;
  std::size_t clientsGone_ = 0;
  std::thread thread_;
};

// Polling is fine here: it bounds how long a broken build can hang, it asserts nothing about speed.
bool WaitUntilDone(const HttpRequest& request) {
  for (auto waited = 0ms; waited < 10s; waited += 5ms) {
    if (request.IsDone()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(CurlHttp, ResultKindCodeAndBodyFollowTheExchange) {
  struct Case {
    const char* name;
    Reply reply;
    HttpResult result;
    std::int64_t code;
    std::string body;
    bool hasError;
  };
  const Case cases[] = {
      {"200 with a body",
       {.body = "{\"ok\":true}"},
       HttpResult::Success,
       200,
       "{\"ok\":true}",
       false},
      {"204 without a body",
       {.status = 204, .reason = "No Content"},
       HttpResult::Success,
       204,
       "",
       false},
      {"404 keeps its body",
       {.status = 404, .reason = "Not Found", .body = "missing"},
       HttpResult::ProtocolError,
       404,
       "missing",
       true},
      {"500 keeps its body",
       {.status = 500, .reason = "Oops", .body = "{\"error\":\"x\"}"},
       HttpResult::ProtocolError,
       500,
       "{\"error\":\"x\"}",
       true},
      {"broken gzip",
       {.headers = {{"Content-Encoding", "gzip"}}, .body = "this is not gzip at all"},
       HttpResult::DataProcessingError,
       200,
       "",
       true},
  };
  CurlHttp http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(c.reply);
    auto request = http.Send({.method = "GET", .url = server.Url("/path"), .timeoutSeconds = 10});
    ASSERT_TRUE(WaitUntilDone(*request));
    EXPECT_EQ(request->result(), c.result);
    EXPECT_EQ(request->responseCode(), c.code);
    if (c.result != HttpResult::DataProcessingError) {
      EXPECT_EQ(request->text(), c.body);
    }
    EXPECT_EQ(!request->error().empty(), c.hasError) << request->error();
  }
}

TEST(CurlHttp, ResponseHeadersAreFoundByNameInAnyCase) {
  CurlHttp http;
  TestServer server(Reply{.status = 503,
                          .reason = "Unavailable",
                          .headers = {{"Retry-After", "7"}, {"X-Two", "a b "}}});
  auto request = http.Send({.method = "GET", .url = server.Url("/"), .timeoutSeconds = 10});
  EXPECT_EQ(request->responseHeader("Retry-After"), "");  // nothing before the answer
  ASSERT_TRUE(WaitUntilDone(*request));
  EXPECT_EQ(request->responseHeader("retry-after"), "7");
  EXPECT_EQ(request->responseHeader("X-TWO"), "a b");
  EXPECT_EQ(request->responseHeader("X-Absent"), "");
}

TEST(CurlHttp, RefusedConnectionIsAConnectionErrorWithoutResponseCode) {
  // A bound socket that does not listen keeps the port ours and refuses connections.
  Fd reserved(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(reserved.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(reserved.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  CurlHttp http;
  auto request = http.Send(
      {.method = "POST",
       .url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/auth/v1/token",
       .body = "a=b",
       .contentType = "application/x-www-form-urlencoded",
       .timeoutSeconds = 10});
  ASSERT_TRUE(WaitUntilDone(*request));
  EXPECT_EQ(request->result(), HttpResult::ConnectionError);
  EXPECT_EQ(request->responseCode(), 0);
  EXPECT_FALSE(request->error().empty());
}

TEST(CurlHttp, ServerSlowerThanTheTimeoutIsAConnectionError) {
  TestServer server({.hold = true});
  CurlHttp http;
  auto request = http.Send({.method = "GET", .url = server.Url("/slow"), .timeoutSeconds = 1});
  ASSERT_TRUE(WaitUntilDone(*request));
  EXPECT_EQ(request->result(), HttpResult::ConnectionError);
  EXPECT_EQ(request->responseCode(), 0);
  EXPECT_NE(request->error().find("timed out"), std::string::npos) << request->error();
}

// Over the bound nothing of the body is kept, however it arrives: announced or not, in one
// piece or in many that each fit.
TEST(CurlHttp, BodyOverTheLimitIsADataProcessingErrorWithoutBody) {
  struct Case {
    const char* name;
    Reply reply;
  };
  const std::string body(200'000, 'x');
  const Case kCases[] = {
      {"announced, one write", {.body = body}},
      {"announced, many writes", {.body = body, .pieceBytes = 1000}},
      {"chunked, many chunks", {.body = body, .pieceBytes = 1000, .chunked = true}},
  };
  CurlHttp http({.maxBodyBytes = 50'000});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestServer server(c.reply);
    auto request = http.Send({.method = "GET", .url = server.Url("/big"), .timeoutSeconds = 10});
    ASSERT_TRUE(WaitUntilDone(*request));
    EXPECT_EQ(request->result(), HttpResult::DataProcessingError);
    EXPECT_EQ(request->text().size(), 0u);
    EXPECT_NE(request->error().find("50000"), std::string::npos) << request->error();
  }
}

TEST(CurlHttp, BodyAtTheLimitIsKeptWhole) {
  const std::string body(50'000, 'x');
  TestServer server({.body = body, .pieceBytes = 1000, .chunked = true});
  CurlHttp http({.maxBodyBytes = body.size()});
  auto request = http.Send({.method = "GET", .url = server.Url("/big"), .timeoutSeconds = 10});
  ASSERT_TRUE(WaitUntilDone(*request));
  EXPECT_EQ(request->result(), HttpResult::Success) << request->error();
  EXPECT_EQ(request->text(), body);
}

// A request is never sent again: a reused connection that the server closes after reading a
// refresh-token grant would make the library replay a possibly single-use token.
TEST(CurlHttp, NoRequestIsSentTwiceWhenTheServerDropsAKeptConnection) {
  for (const char* method : {"POST", "GET"}) {
    SCOPED_TRACE(method);
    TestServer server({.body = "ok", .dropSecondRequest = true});
    CurlHttp http;
    auto first = http.Send({.method = "GET", .url = server.Url("/first"), .timeoutSeconds = 10});
    ASSERT_TRUE(WaitUntilDone(*first));
    ASSERT_EQ(first->result(), HttpResult::Success);

    auto second = http.Send({.method = method,
                             .url = server.Url("/auth/v1/token"),
                             .body = "grant_type=refresh_token&refresh_token=once",
                             .contentType = "application/x-www-form-urlencoded",
                             .timeoutSeconds = 10});
    ASSERT_TRUE(WaitUntilDone(*second));
    const auto received = server.Requests();
    EXPECT_EQ(std::count_if(received.begin(), received.end(),
                            [](const ReceivedRequest& r) { return r.target == "/auth/v1/token"; }),
              1);
    EXPECT_EQ(second->result(), HttpResult::Success) << second->error();
  }
}

TEST(CurlHttp, PostSendsBodyContentTypeAndHeadersExactly) {
  TestServer server({.body = "{}"});
  CurlHttp http;
  const std::string body =
      "grant_type=refresh_token&refresh_token=a%2Bb%20c&client_id=%C3%A9t%C3%A9";
  auto request = http.Send({.method = "POST",
                            .url = server.Url("/auth/v1/token?x=1"),
                            .body = body,
                            .contentType = "application/x-www-form-urlencoded",
                            .headers = {{"Authorization", "Bearer tok.en-value"}},
                            .timeoutSeconds = 12});
  ASSERT_TRUE(WaitUntilDone(*request));
  EXPECT_EQ(request->result(), HttpResult::Success);

  const auto received = server.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/auth/v1/token?x=1");
  EXPECT_EQ(received[0].body, body);
  EXPECT_EQ(received[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(received[0].Header("Authorization"), "Bearer tok.en-value");
  bool hasExpect = true;
  received[0].Header("Expect", &hasExpect);
  EXPECT_FALSE(hasExpect);
}

TEST(CurlHttp, GetSendsNoBodyAndOnlyTheGivenHeaders) {
  TestServer server({.body = "{}"});
  CurlHttp http;
  auto request = http.Send({.method = "GET", .url = server.Url("/me"), .timeoutSeconds = 8});
  ASSERT_TRUE(WaitUntilDone(*request));
  const auto received = server.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].body, "");
  bool present = true;
  received[0].Header("Authorization", &present);
  EXPECT_FALSE(present);
}

TEST(CurlHttp, TwoRequestsInFlightCompleteIndependently) {
  TestServer server({.echoTarget = true});
  CurlHttp http;
  auto first = http.Send({.method = "GET", .url = server.Url("/first"), .timeoutSeconds = 10});
  auto second = http.Send({.method = "POST",
                           .url = server.Url("/second"),
                           .body = "",
                           .contentType = "text/plain",
                           .timeoutSeconds = 10});
  ASSERT_TRUE(WaitUntilDone(*first));
  ASSERT_TRUE(WaitUntilDone(*second));
  EXPECT_EQ(first->result(), HttpResult::Success);
  EXPECT_EQ(first->text(), "/first");
  EXPECT_EQ(second->result(), HttpResult::Success);
  EXPECT_EQ(second->text(), "/second");
}

TEST(CurlHttp, DestroyingARequestInFlightAbortsItAndTheFacilityCarriesOn) {
  TestServer slow({.hold = true});
  TestServer fast({.body = "fine"});
  CurlHttp http;
  auto request = http.Send({.method = "GET", .url = slow.Url("/held"), .timeoutSeconds = 30});
  ASSERT_TRUE(slow.WaitForRequests(1));
  EXPECT_FALSE(request->IsDone());
  request.reset();
  EXPECT_TRUE(slow.WaitForClientsGone(1)) << "the aborted transfer should close its connection";

  auto next = http.Send({.method = "GET", .url = fast.Url("/next"), .timeoutSeconds = 10});
  ASSERT_TRUE(WaitUntilDone(*next));
  EXPECT_EQ(next->text(), "fine");
}

TEST(CurlHttp, RequestOutlivingTheFacilityEndsAsAborted) {
  TestServer slow({.hold = true});
  std::unique_ptr<HttpRequest> request;
  {
    CurlHttp http;
    request = http.Send({.method = "GET", .url = slow.Url("/held"), .timeoutSeconds = 30});
    ASSERT_TRUE(slow.WaitForRequests(1));
  }
  EXPECT_EQ(request->result(), HttpResult::ConnectionError);
  EXPECT_EQ(request->responseCode(), 0);
  EXPECT_FALSE(request->error().empty());
}

TEST(CurlHttp, MalformedSpecsAreRejectedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    HttpRequestSpec spec;
  };
  const Case cases[] = {
      {"method", {.method = "DELETE", .url = "http://127.0.0.1:1/"}},
      {"header value with line break",
       {.method = "GET", .url = "http://127.0.0.1:1/", .headers = {{"X-A", "1\r\nX-B: 2"}}}},
      {"header name with colon",
       {.method = "GET", .url = "http://127.0.0.1:1/", .headers = {{"X-A:", "1"}}}},
      {"negative timeout", {.method = "GET", .url = "http://127.0.0.1:1/", .timeoutSeconds = -1}},
  };
  CurlHttp http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(http.Send(c.spec), std::invalid_argument);
  }
}

TEST(CurlHttp, OnlyHttpAndHttpsAreSpoken) {
  CurlHttp http;
  auto request = http.Send({.method = "GET", .url = "file:///etc/passwd", .timeoutSeconds = 10});
  ASSERT_TRUE(WaitUntilDone(*request));
  EXPECT_EQ(request->result(), HttpResult::ConnectionError);
  EXPECT_EQ(request->text(), "");
}

}  // namespace
}  // namespace quillfen::backends
