#include "backends/http_listener/beast_http_listener.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/http_client.h"

namespace quillfen::backends {
namespace {

TEST(RemoveDotSegmentsTest, ResolvesDotSegmentsWithoutClimbingAboveTheRoot) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"/", "/"},
                        {"/a/b/c", "/a/b/c"},
                        {"/a/./b", "/a/b"},
                        {"/a/../b", "/b"},
                        {"/../../etc/passwd", "/etc/passwd"},
                        {"/a/b/..", "/a/"},
                        {"/a/.", "/a/"},
                        {"//etc/passwd", "//etc/passwd"},
                        {"/%2e%2e/x", "/%2e%2e/x"},
                        {"/a/..\\..\\x", "/a/..\\..\\x"},
                        {"/a//../b", "/a/b"},
                        {"/..", "/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RemoveDotSegments(c.in), c.out);
  }
}

class BeastListenerTest : public testing::Test {
 protected:
  std::unique_ptr<HttpListener> Listen(HttpListenerLimits limits = {}) {
    return BeastHttpListenerFactory(limits).Listen(0);
  }
};

TEST_F(BeastListenerTest, AnswersMalformedRequestsWith400AndCloses) {
  HttpListenerLimits limits;
  limits.headerBytes = 1024;
  limits.requestLineBytes = 256;
  limits.bodyBytes = 100;
  auto listener = Listen(limits);
  struct Case {
    const char* name;
    std::string request;
    const char* statusLine;
  };
  const Case cases[] = {
      {"garbage", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"bad version", "GET / HTTP/9\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"no slash", "GET index.html HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"long target", "GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 414 URI Too Long\r\n"},
      {"long header", "GET / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"large body", "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_http::RawConnection client(listener->Port());
    client.Send(c.request);
    EXPECT_TRUE(client.ReadToEnd().starts_with(c.statusLine));
  }
}

TEST_F(BeastListenerTest, ClosesAPartialRequestAfterTheRequestTimeout) {
  HttpListenerLimits limits;
  limits.requestTimeout = std::chrono::milliseconds(50);
  auto listener = Listen(limits);
  testing_http::RawConnection client(listener->Port());
  client.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_TRUE(client.ReadToEnd().starts_with("HTTP/1.1 408 Request Timeout\r\n"));
}

TEST_F(BeastListenerTest, HandsOverPathQueryAndHeadersAndDropsTheBody) {
  auto listener = Listen();
  std::string answer;
  std::thread clientThread([&, port = listener->Port()] {
    testing_http::RawConnection client(port);
    client.Send(
        "POST /a/./b/../c%20d?x=%41&y=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Test: yes\r\n"
        "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
    answer = client.ReadToEnd();
  });
  auto context = listener->GetContext({});
  ASSERT_TRUE(context);
  EXPECT_EQ(context->request.method, "POST");
  EXPECT_EQ(context->request.path, "/a/c%20d");
  EXPECT_EQ(context->request.query, "?x=%41&y=2");
  EXPECT_EQ(context->request.Header("x-test"), "yes");
  context->response->SetContentType("text/plain");
  context->response->SetContentLength(2);
  context->response->Write(std::span<const char>("ok", 2));
  context->response->Close();
  clientThread.join();
  EXPECT_EQ(answer,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: "
            "close\r\n\r\nok");
}

TEST_F(BeastListenerTest, GetContextReturnsNothingOnceStopIsRequested) {
  auto listener = Listen();
  std::stop_source stop;
  std::thread waiter([&] { EXPECT_FALSE(listener->GetContext(stop.get_token())); });
  stop.request_stop();
  waiter.join();
  listener->Stop();
  EXPECT_FALSE(listener->GetContext({}));
}

TEST_F(BeastListenerTest, RefusesAPortInUse) {
  auto listener = Listen();
  EXPECT_THROW(BeastHttpListenerFactory().Listen(listener->Port()), std::runtime_error);
}

}  // namespace
}  // namespace quillfen::backends
