/*
 * Exercises the fake from both ends: the test holds the request objects as a caller would and also
 * completes them by index. The cases cover recorded specs, outcomes that reach the right request,
 * release of the request object, the ways a wait can end, and errors on misuse.
 */
#include "fakes/fake_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <thread>

namespace quillfen::fakes {
namespace {

TEST(FakeHttp, RecordsSpecsAndStaysInProgressUntilFinished) {
  FakeHttp http;
  auto first = http.Send(
      {.method = "POST", .url = "https://api.test/token", .body = "a=b", .timeoutSeconds = 12});
  auto second = http.Send({.method = "GET", .url = "https://api.test/me", .timeoutSeconds = 8});
  ASSERT_EQ(http.Count(), 2u);
  EXPECT_EQ(http.Spec(0).body, "a=b");
  EXPECT_EQ(http.Requests()[1].url, "https://api.test/me");
  EXPECT_FALSE(first->IsDone());

  http.Finish(0, HttpResult::ProtocolError, 401, "{\"error\":\"x\"}", "HTTP response code 401");
  EXPECT_EQ(first->result(), HttpResult::ProtocolError);
  EXPECT_EQ(first->responseCode(), 401);
  EXPECT_EQ(first->text(), "{\"error\":\"x\"}");
  EXPECT_EQ(first->error(), "HTTP response code 401");
  EXPECT_TRUE(http.IsFinished(0));
  EXPECT_FALSE(second->IsDone());
  EXPECT_FALSE(http.IsFinished(1));
}

TEST(FakeHttp, TellsWhenTheOwnerReleasedTheRequest) {
  FakeHttp http;
  auto request = http.Send({.method = "GET", .url = "u"});
  EXPECT_FALSE(http.IsReleased(0));
  request.reset();
  EXPECT_TRUE(http.IsReleased(0));
  EXPECT_NO_THROW(http.Finish(0, HttpResult::Success, 200, "late"));  // nobody is left to see it
}

TEST(FakeHttp, AWaitEndsWhenTheTestFinishesTheRequestOrOnItsStopOrDeadline) {
  using namespace std::chrono_literals;
  FakeHttp http;
  auto request = http.Send({.method = "GET", .url = "u"});
  // An empty stop token never asks for a stop, so only the deadline can end this wait.
  EXPECT_FALSE(request->WaitUntilDone({}, std::chrono::steady_clock::now() + 20ms));
  std::stop_source stop;
  // The stop is requested beforehand, so the wait without a deadline returns at once instead of
  // hanging.
  stop.request_stop();
  EXPECT_FALSE(
      request->WaitUntilDone(stop.get_token(), std::chrono::steady_clock::time_point::max()));

  // The delay gives the wait below time to start. If the finish came first the result would be the
  // same, since the wait checks its condition before blocking.
  std::thread finisher([&http] {
    std::this_thread::sleep_for(20ms);
    http.Finish(0, HttpResult::Success, 200, "body");
  });
  EXPECT_TRUE(request->WaitUntilDone({}, std::chrono::steady_clock::time_point::max()));
  finisher.join();
  EXPECT_EQ(request->text(), "body");
}

TEST(FakeHttp, MisuseFailsLoudly) {
  FakeHttp http;
  auto request = http.Send({.method = "GET", .url = "u"});
  EXPECT_THROW(http.Finish(1, HttpResult::Success, 200), std::logic_error);
  // Refused before anything is written, so the request is still open and the next finish succeeds.
  EXPECT_THROW(http.Finish(0, HttpResult::InProgress, 0), std::logic_error);
  http.Finish(0, HttpResult::Success, 200);
  EXPECT_THROW(http.Finish(0, HttpResult::ConnectionError, 0), std::logic_error);
  EXPECT_EQ(request->result(), HttpResult::Success);
  EXPECT_THROW(http.Spec(5), std::logic_error);
}

}  // namespace
}  // namespace quillfen::fakes
