// The game host's server component on the real listener: what it does with the port.

#include "gamehost/local_http_server.h"

#include <gtest/gtest.h>

#include "backends/http_listener/beast_http_listener.h"
#include "support/local_server_fixture.h"

namespace quillfen {
namespace {

class LocalHTTPServerTest
    : public test_support::LocalServerFixture<backends::BeastHttpListenerFactory> {};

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

}  // namespace
}  // namespace quillfen
