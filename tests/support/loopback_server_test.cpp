/*
 * Talks to a LoopbackServer over real connections and checks both the replies and the recorded
 * requests. One test leaves two connections open while another is answered; the other has the
 * handler build its reply from the request it was given.
 */
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <string>

#include "support/http_client.h"

namespace quillfen::test_support {
namespace {

// A browser opens connections ahead of need and leaves them idle; one of them must not keep
// the server from answering the others.
TEST(LoopbackServerTest, AnIdleOrHeldConnectionDoesNotHoldUpTheOthers) {
  LoopbackServer server([](const ReceivedRequest& r) {
    return r.Path() == "/held" ? ScriptedReply{.hold = true}
                               : HtmlReply("<p>" + r.Query() + "</p>");
  });
  testing_http::RawConnection idle(server.Port());
  testing_http::RawConnection held(server.Port());
  held.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");
  // Fixes the order of Requests(): /held is entry 0 before the page is asked for. Without the
  // wait, the two connection threads could record in either order.
  ASSERT_TRUE(server.WaitForRequests(1));

  const auto reply = testing_http::Get(server.Port(), "/page.html?a=1");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "<p>a=1</p>");
  EXPECT_EQ(reply.headers.at("cache-control"), "no-store");
  EXPECT_EQ(reply.reason, "OK");
  const auto requests = server.Requests();
  // Two, not three: the idle connection sent nothing to record.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Path(), "/page.html");
  EXPECT_EQ(requests[0].Query(), "");
}

TEST(LoopbackServerTest, TheHandlerSeesMethodHeadersAndBodyAndSetsTheAnswer) {
  LoopbackServer server([](const ReceivedRequest& r) {
    if (r.method != "POST") return JsonReply("{}", 404);
    // The test posts X-Token and the handler asks for x-token, so the lookup must ignore case.
    return ScriptedReply{
        .status = 201, .headers = {{"X-Seen", r.Header("x-token")}}, .body = r.body + "!"};
  });
  const auto posted = testing_http::Post(server.Port(), "/t", "a=b", {"X-Token: t1"});
  EXPECT_EQ(posted.status, 201);
  EXPECT_EQ(posted.headers.at("x-seen"), "t1");
  EXPECT_EQ(posted.body, "a=b!");
  const auto got = testing_http::Get(server.Port(), "/t");
  EXPECT_EQ(got.status, 404);
  EXPECT_EQ(got.reason, "Not Found");
  EXPECT_EQ(got.headers.at("content-type"), "application/json");
}

}  // namespace
}  // namespace quillfen::test_support
