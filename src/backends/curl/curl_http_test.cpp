/*
 * Runs CurlHttp against HTTP servers that live in the test process and checks both ends of each
 * exchange. A typical test scripts a LoopbackServer, sends a spec through the facility, waits for
 * the request to finish and then reads its result, response code, text and error. Where it matters
 * what went over the wire, the test asks the server which requests it received. The later tests
 * hold a reply back on purpose, to see what happens when a request is dropped, a wait is given up
 * or the facility is destroyed in mid-transfer.
 */
#include "backends/curl/curl_http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"

namespace quillfen::backends {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::ReceivedRequest;
using test_support::ScriptedReply;

// The bound only keeps a broken build from hanging; it asserts nothing about speed.
bool WaitUntilDone(const HttpRequest& request) {
  // The empty stop token can never be stopped, so this wait ends on the answer or after ten
  // seconds. False means the deadline passed, which is why callers assert on it before they read a
  // result.
  return request.WaitUntilDone({}, std::chrono::steady_clock::now() + 10s);
}

// The voluntary context switches of this process's thread named `name`; -1 when none is.
long VoluntarySwitchesOf(const std::string& name) {
  // Linux keeps one folder per thread here, and `comm` in it holds the thread's name. The kernel
  // cuts names to 15 characters; "http-requests" has 13, so it can be compared whole.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string taskName;
    // A thread may end between the listing and this read. Its file then yields no line and the
    // thread is passed over.
    if (!std::getline(comm, taskName) || taskName != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // The prefix is 24 characters long, so the rest of the line is a tab and the number, and
      // std::stol skips the tab. Matching at the start of the line keeps
      // `nonvoluntary_ctxt_switches:` out.
      if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
    }
  }
  return -1;
}

// Fixes the mapping from an exchange to what the caller sees: a 4xx or 5xx answer is an error that
// still keeps its body, and a body that cannot be decoded is an error that still keeps its status.
TEST(CurlHttp, ResultKindCodeAndBodyFollowTheExchange) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    HttpResult result;
    std::int64_t code;
    std::string body;
    // Whether error() must hold any text. The wording is left open here.
    bool hasError;
  };
  // A reply that names no status is expected to arrive as 200, as in the first and the last case.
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
  // One facility serves all the cases, so an exchange that ended badly must not disturb the next.
  CurlHttp http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.reply);
    auto request = http.Send({.method = "GET", .url = server.Url("/path"), .timeoutSeconds = 10});
    ASSERT_TRUE(WaitUntilDone(*request));
    EXPECT_EQ(request->result(), c.result);
    EXPECT_EQ(request->responseCode(), c.code);
    // For the broken gzip case the text is not compared, so its `body` entry has no effect; the
    // result, the code 200 and the error are still checked.
    if (c.result != HttpResult::DataProcessingError) {
      EXPECT_EQ(request->text(), c.body);
    }
    // Compares in both directions: a failure must explain itself, and a success must leave the
    // error empty.
    EXPECT_EQ(!request->error().empty(), c.hasError) << request->error();
  }
}

TEST(CurlHttp, ResponseHeadersAreFoundByNameInAnyCase) {
  CurlHttp http;
  LoopbackServer server(ScriptedReply{.status = 503,
                                      .reason = "Unavailable",
                                      .headers = {{"Retry-After", "7"}, {"X-Two", "a b "}}});
  auto request = http.Send({.method = "GET", .url = server.Url("/"), .timeoutSeconds = 10});
  EXPECT_EQ(request->responseHeader("Retry-After"), "");  // nothing before the answer
  ASSERT_TRUE(WaitUntilDone(*request));
  EXPECT_EQ(request->responseHeader("retry-after"), "7");
  // The server sends "a b " for this header. The trailing space is dropped as padding, while the
  // inner one belongs to the value.
  EXPECT_EQ(request->responseHeader("X-TWO"), "a b");
  EXPECT_EQ(request->responseHeader("X-Absent"), "");
}

TEST(CurlHttp, RefusedConnectionIsAConnectionErrorWithoutResponseCode) {
  const test_support::RefusingPort refusing;
  CurlHttp http;
  auto request =
      http.Send({.method = "POST",
                 .url = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/auth/v1/token",
                 .body = "a=b",
                 .contentType = "application/x-www-form-urlencoded",
                 .timeoutSeconds = 10});
  ASSERT_TRUE(WaitUntilDone(*request));
  EXPECT_EQ(request->result(), HttpResult::ConnectionError);
  // Zero stands for "no HTTP status arrived", which tells this failure apart from an answer such
  // as 404.
  EXPECT_EQ(request->responseCode(), 0);
  EXPECT_FALSE(request->error().empty());
}

TEST(CurlHttp, ServerSlowerThanTheTimeoutIsAConnectionError) {
  LoopbackServer server({.hold = true});
  CurlHttp http;
  // The request's limit of one second lies well inside the ten seconds of WaitUntilDone, so it is
  // the request that gives up and not the test's wait.
  auto request = http.Send({.method = "GET", .url = server.Url("/slow"), .timeoutSeconds = 1});
  ASSERT_TRUE(WaitUntilDone(*request));
  EXPECT_EQ(request->result(), HttpResult::ConnectionError);
  EXPECT_EQ(request->responseCode(), 0);
  // A refused connection has the same result kind and code, so only the error text tells a timeout
  // from it.
  EXPECT_NE(request->error().find("timed out"), std::string::npos) << request->error();
}

// Over the bound nothing of the body is kept, however it arrives: announced or not, in one
// piece or in many that each fit.
TEST(CurlHttp, BodyOverTheLimitIsADataProcessingErrorWithoutBody) {
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  // Four times the limit of 50,000. In pieces of 1000 bytes no single piece is too large, so the
  // limit has to apply to the running total, which passes it with the 51st piece.
  const std::string body(200'000, 'x');
  // The chunked case matters because chunked encoding gives no total length in advance: the excess
  // shows only as the data comes in, after part of the body has been received.
  const Case kCases[] = {
      {"announced, one write", {.body = body}},
      {"announced, many writes", {.body = body, .pieceBytes = 1000}},
      {"chunked, many chunks", {.body = body, .pieceBytes = 1000, .chunked = true}},
  };
  CurlHttp http({.maxBodyBytes = 50'000});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.reply);
    auto request = http.Send({.method = "GET", .url = server.Url("/big"), .timeoutSeconds = 10});
    ASSERT_TRUE(WaitUntilDone(*request));
    EXPECT_EQ(request->result(), HttpResult::DataProcessingError);
    EXPECT_EQ(request->text().size(), 0u);
    // The message has to name the limit in plain digits, so that a reader of the error can tell
    // which bound was hit.
    EXPECT_NE(request->error().find("50000"), std::string::npos) << request->error();
  }
}

TEST(CurlHttp, BodyAtTheLimitIsKeptWhole) {
  const std::string body(50'000, 'x');
  LoopbackServer server({.body = body, .pieceBytes = 1000, .chunked = true});
  // The limit is inclusive. Fifty pieces of 1000 bytes add up to exactly 50,000, so a check that
  // refused a total equal to the limit would fail here.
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
    LoopbackServer server({.body = "ok", .dropSecondRequest = true});
    // A new facility for each method, so that no connection from the POST round can serve the GET
    // round.
    CurlHttp http;
    // This exchange has to succeed first: it is what could leave a kept connection behind for the
    // second request to reuse.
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
    // Counting by target leaves "/first" out. A replay after a dropped connection would make the
    // count 2.
    EXPECT_EQ(std::count_if(received.begin(), received.end(),
                            [](const ReceivedRequest& r) { return r.target == "/auth/v1/token"; }),
              1);
    // Together with the count of one, this rules out both bad outcomes: a request that was dropped
    // and sent again, and one that was dropped and reported as failed.
    EXPECT_EQ(second->result(), HttpResult::Success) << second->error();
  }
}

TEST(CurlHttp, PostSendsBodyContentTypeAndHeadersExactly) {
  LoopbackServer server({.body = "{}"});
  CurlHttp http;
  // The body is already percent-encoded and must travel byte for byte. Encoding it again would
  // turn `%2B` into `%252B`, and decoding it would turn it into a plus sign, which a form reads as
  // a space.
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
  // Starts as true, so the check below passes only if Header() really reports the header as
  // absent. libcurl can add `Expect: 100-continue` to a POST by itself, which would make the
  // client wait for an interim reply before it sends the body.
  bool hasExpect = true;
  received[0].Header("Expect", &hasExpect);
  EXPECT_FALSE(hasExpect);
}

TEST(CurlHttp, GetSendsNoBodyAndOnlyTheGivenHeaders) {
  LoopbackServer server({.body = "{}"});
  CurlHttp http;
  auto request = http.Send({.method = "GET", .url = server.Url("/me"), .timeoutSeconds = 8});
  ASSERT_TRUE(WaitUntilDone(*request));
  const auto received = server.Requests();
  // Asserted rather than expected, because received[0] below would be out of range if nothing had
  // arrived.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].body, "");
  // Starts as true for the same reason as `hasExpect` above: an untouched flag must fail the test.
  bool present = true;
  received[0].Header("Authorization", &present);
  EXPECT_FALSE(present);
}

// A redirect is the answer: a grant's body (a refresh token) or a bearer header must never be
// sent on to another address, whatever the status asks for.
TEST(CurlHttp, ARedirectIsDeliveredAsTheAnswerAndNeverFollowed) {
  struct Case {
    const char* name;
    const char* method;
    int status;
  };
  // The statuses differ in what a following client would leak: 307 and 308 keep the method and the
  // body, while after 301 or 302 a POST is commonly turned into a GET, which could still carry the
  // bearer header.
  const Case kCases[] = {
      {"POST, 302 Found", "POST", 302},
      {"POST, 307 Temporary Redirect", "POST", 307},
      {"POST, 308 Permanent Redirect", "POST", 308},
      {"GET, 301 Moved Permanently", "GET", 301},
  };
  // Outlives every case, so the check after the loop catches a redirect that was followed in any
  // of them.
  LoopbackServer elsewhere({.body = "followed"});
  CurlHttp http;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(
        {.status = c.status, .headers = {{"Location", elsewhere.Url("/steal")}}, .body = "moved"});
    // The method is compared as a std::string because `==` on two char pointers would compare
    // addresses. The GET case carries no body.
    auto request = http.Send({.method = c.method,
                              .url = server.Url("/auth/v1/token"),
                              .body = c.method == std::string("POST") ? "refresh_token=once" : "",
                              .contentType = "application/x-www-form-urlencoded",
                              .headers = {{"Authorization", "Bearer tok"}},
                              .timeoutSeconds = 10});
    ASSERT_TRUE(WaitUntilDone(*request));
    // A 3xx answer counts as a success here, unlike 404 or 500, so a caller that needs a 2xx has
    // to look at responseCode().
    EXPECT_EQ(request->result(), HttpResult::Success) << request->error();
    EXPECT_EQ(request->responseCode(), c.status);
    EXPECT_EQ(request->text(), "moved");
    EXPECT_EQ(server.Requests().size(), 1u);
  }
  EXPECT_TRUE(elsewhere.Requests().empty());
}

TEST(CurlHttp, TwoRequestsInFlightCompleteIndependently) {
  // Each reply echoes the target it was asked for, so answers delivered to the wrong request would
  // show up as swapped bodies.
  LoopbackServer server([](const ReceivedRequest& r) { return ScriptedReply{.body = r.target}; });
  CurlHttp http;
  auto first = http.Send({.method = "GET", .url = server.Url("/first"), .timeoutSeconds = 10});
  // Sent before the first is waited for, so both can be under way together. It also covers a POST
  // with an empty body.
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
  LoopbackServer slow({.hold = true});
  LoopbackServer fast({.body = "fine"});
  CurlHttp http;
  auto request = http.Send({.method = "GET", .url = slow.Url("/held"), .timeoutSeconds = 30});
  // Waits until the server has the request, so that the reset below hits a running transfer and
  // not one still waiting to start.
  ASSERT_TRUE(slow.WaitForRequests(1));
  EXPECT_FALSE(request->IsDone());
  // Destroying the handle is how a caller cancels; there is no separate call for it here.
  request.reset();
  EXPECT_TRUE(slow.WaitForClientsGone(1)) << "the aborted transfer should close its connection";

  // Goes through the same facility, which shows that its worker survived the abort.
  auto next = http.Send({.method = "GET", .url = fast.Url("/next"), .timeoutSeconds = 10});
  ASSERT_TRUE(WaitUntilDone(*next));
  EXPECT_EQ(next->text(), "fine");
}

TEST(CurlHttp, AWaitEndsOnTheAnswerTheStopOrTheDeadline) {
  LoopbackServer held({.hold = true});
  CurlHttp http;
  auto request = http.Send({.method = "GET", .url = held.Url("/held"), .timeoutSeconds = 30});
  ASSERT_TRUE(held.WaitForRequests(1));

  // The deadline ends only this wait. The request itself goes on and is waited for again below.
  EXPECT_FALSE(request->WaitUntilDone({}, std::chrono::steady_clock::now() + 50ms));
  std::stop_source stop;
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  // With the deadline at the clock's maximum, the stop is what should end this wait while the
  // server holds its reply.
  EXPECT_FALSE(
      request->WaitUntilDone(stop.get_token(), std::chrono::steady_clock::time_point::max()));
  // The thread uses `stop` by reference, and a std::thread that is still joinable when destroyed
  // ends the process, so it is joined here.
  stopper.join();
  // Neither the missed deadline nor the stop has cancelled the request.
  EXPECT_FALSE(request->IsDone());

  // Another thread's answer wakes a wait with no deadline.
  LoopbackServer answering({.body = "late"});
  auto answered = http.Send({.method = "GET", .url = answering.Url("/a"), .timeoutSeconds = 10});
  EXPECT_TRUE(answered->WaitUntilDone({}, std::chrono::steady_clock::time_point::max()));
  EXPECT_EQ(answered->text(), "late");
  // The token is already stopped and the deadline is the clock's epoch, yet the wait returns true:
  // a finished request takes precedence over both.
  EXPECT_TRUE(answered->WaitUntilDone(stop.get_token(), {}));  // done already: the stop is moot
}

TEST(CurlHttp, AnIdleWorkerSleepsUntilThereIsWork) {
  LoopbackServer server({.body = "ok"});
  CurlHttp http;
  auto first = http.Send({.method = "GET", .url = server.Url("/1"), .timeoutSeconds = 10});
  ASSERT_TRUE(WaitUntilDone(*first));
  first.reset();
  std::this_thread::sleep_for(100ms);  // the release's own wake-up has passed
  const long before = VoluntarySwitchesOf("http-requests");
  // Without this check a worker that was not found would give -1 both times, and the comparison
  // below would pass without proving anything.
  ASSERT_GE(before, 0);
  // Longer than any bound an idle wait might once have had.
  std::this_thread::sleep_for(1500ms);
  // A thread that wakes and blocks again adds a voluntary switch, so an unchanged count means that
  // the worker did not wake even once during the pause.
  EXPECT_EQ(VoluntarySwitchesOf("http-requests"), before);

  auto second = http.Send({.method = "GET", .url = server.Url("/2"), .timeoutSeconds = 10});
  ASSERT_TRUE(WaitUntilDone(*second));
  EXPECT_EQ(second->text(), "ok");
  // Shows that the counter does move when the worker has work, so the equality above was not a
  // dead reading.
  EXPECT_GT(VoluntarySwitchesOf("http-requests"), before);
}

TEST(CurlHttp, RequestOutlivingTheFacilityEndsAsAborted) {
  LoopbackServer slow({.hold = true});
  std::unique_ptr<HttpRequest> request;
  {
    // The inner scope destroys the facility while the server still holds the reply. `request` is
    // declared outside it and lives on.
    CurlHttp http;
    request = http.Send({.method = "GET", .url = slow.Url("/held"), .timeoutSeconds = 30});
    ASSERT_TRUE(slow.WaitForRequests(1));
  }
  // With a deadline already past, true is possible only if the request was finished before the
  // facility's destructor returned.
  EXPECT_TRUE(request->WaitUntilDone({}, {}));  // finished already: no wait
  EXPECT_EQ(request->result(), HttpResult::ConnectionError);
  EXPECT_EQ(request->responseCode(), 0);
  EXPECT_FALSE(request->error().empty());
}

TEST(CurlHttp, MalformedSpecsAreRejectedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    HttpRequestSpec spec;
  };
  // The header cases guard the request's framing: unchecked, the value "1\r\nX-B: 2" would go out
  // as two headers, and a colon inside a name would shift where the value begins.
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
    // The exception comes out of Send() itself, so the caller gets no request to wait for.
    EXPECT_THROW(http.Send(c.spec), std::invalid_argument);
  }
}

TEST(CurlHttp, OnlyHttpAndHttpsAreSpoken) {
  CurlHttp http;
  // An unsupported scheme is no malformed spec: Send() accepts it and the failure arrives through
  // the request. libcurl can read `file:` URLs itself, so the empty text shows that no local file
  // was delivered.
  auto request = http.Send({.method = "GET", .url = "file:///etc/passwd", .timeoutSeconds = 10});
  ASSERT_TRUE(WaitUntilDone(*request));
  EXPECT_EQ(request->result(), HttpResult::ConnectionError);
  EXPECT_EQ(request->text(), "");
}

}  // namespace
}  // namespace quillfen::backends
