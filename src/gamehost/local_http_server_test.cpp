#include "gamehost/local_http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "backends/http_listener/beast_http_listener.h"
#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "fakes/fake_folder_reader.h"
#include "fakes/fake_package_reader.h"
#include "fakes/fixed_host_names.h"
#include "fakes/manual_clocks.h"

namespace quillfen {
namespace {

// A controller on the same object, as the game host is in the game scene.
class Host : public Component, public MethodController {
 public:
  int logoutCalls = 0;
  std::thread::id logoutThread;
  void logout() {
    ++logoutCalls;
    logoutThread = std::this_thread::get_id();
  }
  const ControllerMethodTable& Methods() const override {
    static const ControllerMethodTable table{Method("logout", &Host::logout, {})};
    return table;
  }
};

class LocalHTTPServerTest : public testing::Test {
 protected:
  LocalHTTPServerTest() : engine_(clock_, log_) {}

  LocalHTTPServer& Build() {
    auto& object = engine_.CreateObject("Game");
    host_ = &object.AddComponent<Host>();
    auto& server = object.AddComponent<LocalHTTPServer>(listeners_, package_, folders_, wallClock_,
                                                        "/nonexistent/streaming");
    server.controller = host_;
    return server;
  }

  ManualClock clock_;
  fakes::ManualWallClock wallClock_;
  fakes::CapturingLog log_;
  Engine engine_;
  backends::BeastHttpListenerFactory listeners_;
  fakes::FakePackageReader package_;
  fakes::FakeFolderReader folders_;
  Host* host_ = nullptr;
};

TEST_F(LocalHTTPServerTest, AnswersLogoutOnTheMainThreadWithTheCompactSuccessDocument) {
  package_.Add("index.html", "page");
  auto& server = Build();
  server.StartServer();
  const int port = server.myServer->WaitUntilListening();
  ASSERT_NE(port, 0);
  EXPECT_EQ(SimpleHTTPServer::bufferSize, 16);

  std::string answer;
  std::atomic<bool> done{false};
  std::thread client([&] {
    {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "GET /logout HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nConnection: close\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[1024];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
          answer.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
    }
    done = true;
  });
  while (!done) {
    engine_.RunFrame();
    std::this_thread::yield();
  }
  client.join();
  EXPECT_EQ(host_->logoutCalls, 1);
  EXPECT_EQ(host_->logoutThread, std::this_thread::get_id());
  EXPECT_NE(answer.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Content-Length: 17\r\n"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"msg\":\"Success\"}"));
}

TEST_F(LocalHTTPServerTest, FreesThePortWhenDestroyedAndStopsOnAppQuit) {
  auto& server = Build();
  server.StartServer();
  const int port = server.myServer->WaitUntilListening();
  ASSERT_NE(port, 0);
  engine_.Destroy(server);

  auto& again = engine_.CreateObject("Again").AddComponent<LocalHTTPServer>(
      listeners_, package_, folders_, wallClock_, "");
  again.port = port;
  again.StartServer();
  EXPECT_EQ(again.myServer->WaitUntilListening(), port);
  engine_.NotifyAppQuit();
  // Stopped: the port can be opened once more.
  SimpleHTTPServer probe("", port, 16, {log_, listeners_, package_, folders_, wallClock_});
  EXPECT_EQ(probe.WaitUntilListening(), port);
}

// The caller must learn that nothing of ours serves the port, or it would open the game
// address on whatever program holds it.
TEST_F(LocalHTTPServerTest, StartServerFailsWithTheListenersReasonWhenThePortIsTaken) {
  auto taken = listeners_.Listen(0);
  auto& server = Build();
  server.port = taken->Port();
  const std::string expected = "Could not listen on 127.0.0.1:" + std::to_string(taken->Port());
  try {
    server.StartServer();
    ADD_FAILURE() << "StartServer returned with the port taken";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with(expected)) << e.what();
  }
  EXPECT_EQ(server.myServer, nullptr);
  EXPECT_TRUE(log_.Contains(expected));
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
