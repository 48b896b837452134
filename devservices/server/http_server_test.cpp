#include "server/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "server/router.h"
#include "support/http_client.h"

namespace quillfen::devservices {
namespace {

using testing_http::Get;
using testing_http::Post;
using testing_http::RawConnection;

ServerResponse Text(std::string body) {
  ServerResponse answer;
  answer.contentType = "text/plain";
  answer.body = std::move(body);
  return answer;
}

class RoutedServer : public ::testing::Test {
 protected:
  RoutedServer() {
    router.Add("GET", "/echo", [](const ServerRequest& r) {
      return Text(r.Query("text") + "|" + r.Header("x-probe"));
    });
    router.Add("POST", "/echo", [](const ServerRequest& r) { return Text("posted:" + r.body); });
    router.Add("GET", "/throws", [](const ServerRequest&) -> ServerResponse {
      throw std::runtime_error("it broke");
    });
    router.Add("GET", "/drop", [](const ServerRequest&) {
      ServerResponse answer;
      answer.dropConnection = true;
      return answer;
    });
  }
  Router router;
  HttpServer server{{.port = 0, .maxBodyBytes = 64}, router.Handler()};
};

TEST_F(RoutedServer, AnswersByMethodAndPathWithQueryAndHeaders) {
  struct Case {
    const char* name;
    std::string method, target, body;
    long status;
    std::string answer;
  } cases[] = {
      {"get with decoded query", "GET", "/echo?text=a%20b+c&x=1", "", 200, "a b c|probe"},
      {"post body", "POST", "/echo", "hello", 200, "posted:hello"},
      {"unknown path", "GET", "/nowhere", "", 404, ""},
      {"wrong method", "POST", "/throws", "", 405, ""},
      {"handler failure", "GET", "/throws", "", 500, ""},
      {"body over the limit", "POST", "/echo", std::string(65, 'x'), 413, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = c.method == "GET" ? Get(server.Port(), c.target, {"X-Probe: probe"})
                                         : Post(server.Port(), c.target, c.body);
    ASSERT_FALSE(reply.failed);
    EXPECT_EQ(reply.status, c.status);
    if (!c.answer.empty()) {
      EXPECT_EQ(reply.body, c.answer);
    }
  }
  EXPECT_EQ(Post(server.Port(), "/throws", "").headers["allow"], "GET");
  EXPECT_NE(Get(server.Port(), "/throws").body.find("it broke"), std::string::npos);
}

TEST_F(RoutedServer, KeepsAConnectionOpenAcrossRequests) {
  RawConnection connection(server.Port());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    connection.Send("GET /echo?text=" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto reply = connection.ReadReply();
    ASSERT_FALSE(reply.failed);
    EXPECT_EQ(reply.body, std::to_string(i) + "|");
  }
}

TEST_F(RoutedServer, DroppedAnswerClosesTheConnectionWithoutAByte) {
  RawConnection connection(server.Port());
  connection.Send("GET /drop HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(connection.ReadToEnd(), "");
}

TEST(HttpServer, StopsWhileAHandlerIsBusyAndAConnectionIsIdle) {
  std::promise<void> entered;
  std::atomic<bool> release{false};
  auto server =
      std::make_unique<HttpServer>(HttpServerOptions{.port = 0}, [&](const ServerRequest&) {
        entered.set_value();
        while (!release.load()) std::this_thread::yield();
        return Text("late");
      });
  RawConnection idle(server->Port());
  std::thread client([port = server->Port()] { Get(port, "/"); });
  entered.get_future().wait();
  std::thread stopper([&] { server.reset(); });
  release.store(true);
  stopper.join();
  client.join();
  // The idle connection was cut by the stop, not left open.
  EXPECT_EQ(idle.ReadToEnd(), "");
}

TEST(HttpServer, RefusesAPortThatIsTaken) {
  HttpServer first({.port = 0}, [](const ServerRequest&) { return Text(""); });
  try {
    HttpServer second({.port = first.Port()}, [](const ServerRequest&) { return Text(""); });
    FAIL() << "a second server bound the same port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(first.Port())), std::string::npos);
  }
}

}  // namespace
}  // namespace quillfen::devservices
