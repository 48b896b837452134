/*
 * Drives a real server over raw loopback connections and checks what reaches the handler and what
 * comes back. Each server takes port 0, so the tests need no fixed port to be free.
 */
#include "dev_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "support/http_client.h"

namespace quillfen::devservices {
namespace {

using testing_http::RawConnection;

TEST(DevHttpServerTest, KeepsAConnectionForSeveralRequestsAndTurnsAThrowIntoA500) {
  // Atomic because the handler runs on the server's thread while the test reads the count from its
  // own.
  std::atomic<int> handled = 0;
  DevHttpServer server("127.0.0.1", 0, [&](const DevRequest& request) {
    ++handled;
    if (request.path == "/throw") throw std::runtime_error("the handler failed");
    return DevResponse{.status = 201,
                       .contentType = "text/plain",
                       .body = request.method + " " + request.path + " ? " + request.query + " : " +
                               request.contentType + " : " + request.body,
                       .headers = {{"X-Seen", "yes"}}};
  });
  RawConnection connection(server.Port());
  connection.Send("GET /a%20b?x=1&y=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto reply = connection.ReadReply();
  EXPECT_EQ(reply.status, 201);
  // The escape "%20" arrives undecoded. The request has neither content type nor body, so nothing
  // stands around the last colon but spaces.
  EXPECT_EQ(reply.body, "GET /a%20b ? x=1&y=2 :  : ");
  EXPECT_EQ(reply.headers["x-seen"], "yes");

  connection.Send(
      "POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded"
      "\r\nContent-Length: 3\r\n\r\na=b");
  reply = connection.ReadReply();
  EXPECT_EQ(reply.body, "POST /form ?  : application/x-www-form-urlencoded : a=b");

  connection.Send("GET /throw HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  reply = connection.ReadReply();
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body.find("the handler failed"), std::string::npos);  // no inner detail
  // Counts the throwing call as well, since the handler increments before it throws.
  EXPECT_EQ(handled.load(), 3);
}

TEST(DevHttpServerTest, AMalformedRequestLosesItsConnectionWithoutReachingTheHandler) {
  std::atomic<int> handled = 0;
  DevHttpServer server("127.0.0.1", 0, [&](const DevRequest&) {
    ++handled;
    return DevResponse{};
  });
  RawConnection connection(server.Port());
  // This fails in parsing, not on a size limit, so the connection is dropped without any reply.
  connection.Send("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(connection.ReadToEnd(), "");
  EXPECT_EQ(handled.load(), 0);
}

TEST(DevHttpServerTest, ListensOnLoopbackAddressesOnly) {
  EXPECT_THROW(DevHttpServer("0.0.0.0", 0, [](const DevRequest&) { return DevResponse{}; }),
               std::runtime_error);
  // Fails earlier than the case above: the text cannot be parsed as an address, so the loopback
  // check is not reached.
  EXPECT_THROW(DevHttpServer("not an address", 0, [](const DevRequest&) { return DevResponse{}; }),
               std::runtime_error);
}

}  // namespace
}  // namespace quillfen::devservices
