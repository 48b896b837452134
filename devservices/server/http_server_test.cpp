/*
 * Drives real HttpServer instances over loopback connections, mostly with a Router behind them.
 * The fixture's tests share one set of routes, while the others build a server whose handler,
 * options or refusal wording suits a single case. Servers ask for port 0 and clients read the
 * bound port back from Port(), so no fixed port has to be free. Handlers run on the server's
 * threads, so whatever they share with the test body is atomic or a promise.
 */
#include "server/http_server.h"

#include <gmock/gmock.h>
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

// Leaves the status at its default of 200, so a test that needs another status must get it from
// elsewhere.
ServerResponse Text(std::string body) {
  ServerResponse answer;
  answer.contentType = "text/plain";
  answer.body = std::move(body);
  return answer;
}

// Member order matters: server is declared after router, so it is destroyed first and has joined
// its handler threads before the routes they use go away. The server is already listening when the
// constructor body adds the routes. That works because Handler() refers to the router itself
// rather than to a copy of its routes, and no test sends a request until the constructor is done.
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
    // /any has both an any-method route and a GET route, so a GET shows which wins and a POST
    // shows the fallback.
    router.Add(kAnyMethod, "/any", [](const ServerRequest& r) { return Text("any:" + r.method); });
    router.Add("GET", "/any", [](const ServerRequest&) { return Text("own GET route"); });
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
  // An empty answer means that only the status is compared. The 65-byte body is one byte over the
  // fixture's limit of 64.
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
      {"any-method route", "POST", "/any", "", 200, "any:POST"},
      {"own route before the any-method one", "GET", "/any", "", 200, "own GET route"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only GET rows send X-Probe; the echo route looks it up as x-probe, so the first row also
    // covers the lower-casing of header names.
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
    // No x-probe header is sent, so the reply to i = 1 is "1|" with nothing after the bar.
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
        // A promise can be set only once, so exactly one request may reach this handler; the idle
        // connection sends none.
        entered.set_value();
        while (!release.load()) std::this_thread::yield();
        return Text("late");
      });
  RawConnection idle(server->Port());
  // The port is copied while the server still exists, since the pointer is reset on another thread
  // later.
  std::thread client([port = server->Port()] { Get(port, "/"); });
  entered.get_future().wait();
  std::thread stopper([&] { server.reset(); });
  // The release has to come before the join: the destructor waits for the handler's thread, and
  // the handler spins until this flag is set, so joining first would hang.
  release.store(true);
  stopper.join();
  client.join();
  // The idle connection was cut by the stop, not left open.
  EXPECT_EQ(idle.ReadToEnd(), "");
}

TEST(HttpServer, AnswersAMalformedRequestWithoutCallingTheHandler) {
  std::atomic<int> handled{0};
  HttpServer server({.port = 0}, [&](const ServerRequest&) {
    ++handled;
    return Text("");
  });
  RawConnection connection(server.Port());
  connection.Send("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_THAT(connection.ReadToEnd(), ::testing::StartsWith("HTTP/1.1 400"));
  EXPECT_EQ(handled.load(), 0);
}

TEST(HttpServer, ListensOnLoopbackAddressesOnly) {
  for (const char* address : {"0.0.0.0", "192.0.2.1", "not an address"}) {
    SCOPED_TRACE(address);
    try {
      HttpServer server({.address = address, .port = 0},
                        [](const ServerRequest&) { return Text(""); });
      // FAIL returns from the test instead of throwing, so the catch below sees only what the
      // constructor throws.
      FAIL() << "listened on " << address;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(address), std::string::npos);
    }
  }
}

TEST(HttpServer, AServiceWordsTheRefusalsItsHandlersNeverSee) {
  const RefusalAnswer refusal = [](int status, const std::string& message) {
    return Text("refused " + std::to_string(status) + ": " + message);
  };
  Router router(refusal);
  router.Add("GET", "/fails",
             [](const ServerRequest&) -> ServerResponse { throw std::runtime_error("it broke"); });
  // Both objects need the wording: the router produces the 404 and 405 itself, while 400, 413 and
  // 500 arise outside its dispatch.
  HttpServer server({.port = 0, .maxBodyBytes = 8, .refusal = refusal}, router.Handler());
  // The oversized row announces 9 bytes against a limit of 8 and sends none of them, so its
  // refusal has to come from the head alone.
  struct Case {
    const char* name;
    std::string request;
    std::string answer;
  } cases[] = {
      {"unknown path", "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n", "refused 404: "},
      {"wrong method", "POST /fails HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
       "refused 405: "},
      {"handler failure", "GET /fails HTTP/1.1\r\nHost: x\r\n\r\n", "refused 500: it broke"},
      {"body too large", "POST /fails HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\n",
       "refused 413: "},
      {"malformed", "NOT HTTP AT ALL\r\n\r\n", "refused 400: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(server.Port());
    connection.Send(c.request);
    // Text puts the refused status into the body, so the body's prefix is what tells the rows
    // apart.
    EXPECT_THAT(connection.ReadReply().body, ::testing::StartsWith(c.answer));
  }
}

TEST(HttpServer, RefusesAPortThatIsTaken) {
  HttpServer first({.port = 0}, [](const ServerRequest&) { return Text(""); });
  try {
    // The first server stays in scope here and so still holds the port.
    HttpServer second({.port = first.Port()}, [](const ServerRequest&) { return Text(""); });
    FAIL() << "a second server bound the same port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(first.Port())), std::string::npos);
  }
}

}  // namespace
}  // namespace quillfen::devservices
