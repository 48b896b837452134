/*
 * Drives the server component through a fake listener that takes a path and gives back the
 * recorded response. The server answers on a thread of its own but hands controller calls to the
 * main thread, which here is the test's thread, so a test that calls a controller method has to
 * run engine frames until the answer is there. File requests need no frames and are made directly.
 * The address lookup is static and is tested on fixed lists of addresses, without a server.
 */
#include "gamehost/local_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes/fake_http_listener.h"
#include "fakes/fixed_host_names.h"
#include "support/local_server_fixture.h"

namespace quillfen {
namespace {

class LocalHTTPServerTest : public test_support::LocalServerFixture<fakes::FakeHttpListener> {};

TEST_F(LocalHTTPServerTest, AnswersLogoutOnTheMainThreadWithTheCompactSuccessDocument) {
  package_.Add("index.html", "page");
  auto& server = Build();
  server.StartServer();
  ASSERT_EQ(server.myServer->WaitUntilListening(), listeners_.Port());
  EXPECT_EQ(SimpleHTTPServer::bufferSize, 16);

  fakes::RecordedResponse answer;
  std::atomic<bool> done{false};
  // The request blocks until it is answered, and the answer needs frames run by this thread, so
  // making the request here would hang the test.
  std::thread client([&] {
    answer = listeners_.Request("/logout");
    done = true;
  });
  // The server thread waits for the main thread, which runs the call in a frame.
  while (!done) {
    engine_.RunFrame();
    std::this_thread::yield();
  }
  // The join also makes the client's write to `answer` visible here before the checks read it.
  client.join();
  EXPECT_EQ(host_->logoutCalls, 1);
  // The controller must have been called on the thread that runs the frames, not on the server's.
  EXPECT_EQ(host_->logoutThread, std::this_thread::get_id());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "application/json");
  EXPECT_EQ(answer.contentLength, 17);
  EXPECT_EQ(answer.body, "{\"msg\":\"Success\"}");
  EXPECT_TRUE(answer.closed);
}

TEST_F(LocalHTTPServerTest, HandsTheServerItsRootAndBufferSize) {
  // The same page name exists under three roots with different texts, so the body alone tells
  // which root was used. The copy at the package's top would show up if SaveFolder were ignored.
  folders_.Add("/streaming", "page.html", "from the streaming-assets folder");
  package_.Add("game/page.html", "from the package, under the save folder");
  package_.Add("page.html", "from the package's top");
  struct Case {
    const char* name;
    bool useStreamingAssetsPath;
    int bufferSize;
    const char* body;
  };
  const Case cases[] = {
      {"streaming-assets path", true, 16, "from the streaming-assets folder"},
      {"save folder", false, 1, "from the package, under the save folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& object = engine_.CreateObject(c.name);
    auto& server = object.AddComponent<LocalHTTPServer>(listeners_, package_, folders_, wallClock_,
                                                        "/streaming");
    server.SaveFolder = "game";
    server.UseStreamingAssetsPath = c.useStreamingAssetsPath;
    server.bufferSize = c.bufferSize;
    server.StartServer();
    EXPECT_EQ(SimpleHTTPServer::bufferSize, c.bufferSize);
    const fakes::RecordedResponse answer = listeners_.Request("/page.html");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.body);
    engine_.Destroy(object);
  }
  // bufferSize is a static member that each started server overwrites, and the last case left it
  // at 1. Putting 16 back keeps later tests in this process independent of this one.
  SimpleHTTPServer::bufferSize = 16;
}

TEST(GetLocalIPAddressTest, GivesTheFirstIPv4AddressOfTheOwnHostName) {
  using A = ResolvedAddress;
  struct Case {
    const char* name;
    std::vector<ResolvedAddress> addresses;
    const char* first;  // nullptr: no IPv4 address
  };
  const Case cases[] = {
      {"only IPv4", {A{AddressFamily::IPv4, "10.0.0.2"}}, "10.0.0.2"},
      {"IPv6 first",
       {A{AddressFamily::IPv6, "fe80::1"}, A{AddressFamily::IPv4, "192.168.1.5"},
        A{AddressFamily::IPv4, "10.0.0.2"}},
       "192.168.1.5"},
      {"only IPv6", {A{AddressFamily::IPv6, "::1"}}, nullptr},
      {"nothing", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FixedHostNames hostNames(c.addresses);
    if (c.first != nullptr) {
      EXPECT_EQ(LocalHTTPServer::GetLocalIPAddress(hostNames), c.first);
      continue;
    }
    // A try block instead of EXPECT_THROW, since the message is checked too.
    try {
      LocalHTTPServer::GetLocalIPAddress(hostNames);
      ADD_FAILURE() << "no failure without an IPv4 address";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "No network adapters with an IPv4 address in the system!");
    }
  }
}

}  // namespace
}  // namespace quillfen
