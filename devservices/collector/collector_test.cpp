/*
 * Drives a real collector through a real HTTP server on a local port, so routing, checks, storage
 * and listing are tested together. Each test gets an empty data folder and a hand-moved clock,
 * sends batches and then reads the result back through the listing or the page. The cases cover
 * refusals, duplicates, a restart on the same folder, fault plans, waiting, extreme nesting and
 * width, and escaping. Server, router and collector refer to one another, so the order in which
 * they are torn down matters.
 */
#include "collector/collector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "fakes/manual_clocks.h"
#include "platform/json.h"
#include "server/http_server.h"
#include "support/http_client.h"

namespace quillfen::devservices {
namespace {

using Json = nlohmann::ordered_json;
using testing_http::Get;
using testing_http::Post;

// "Basic " + base64("key-1:")
const std::string kGoodAuth = "Authorization: Basic a2V5LTE6";

// The angle brackets in the event name are there for the page test, which looks for them escaped.
std::string Batch(const std::vector<std::string>& messageIds) {
  Json batch = Json::array();
  for (const auto& id : messageIds) {
    batch.push_back({{"type", "track"}, {"messageId", id}, {"event", "Game <Started>"}});
  }
  return Json{{"batch", batch}, {"sentAt", "2026-01-01T00:00:00.000Z"}}.dump();
}

// Members are destroyed in reverse order of declaration, but the destructor body releases server
// and collector itself, before it removes the folder they work on.
class CollectorTest : public ::testing::Test {
 protected:
  CollectorTest() {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The small size limit lets a test exceed it with a short body.
    collector = std::make_unique<Collector>(
        CollectorOptions{.writeKey = "key-1", .maxBatchBytes = 4096}, folder, clock);
    collector->AddRoutes(router);
    // Port 0 lets the system choose a free port, which Port() then reports, so test runs do not
    // collide.
    server = std::make_unique<HttpServer>(HttpServerOptions{.port = 0}, router.Handler());
  }
  ~CollectorTest() override {
    // The server goes first because its handlers point into the collector.
    server.reset();
    collector.reset();
    std::filesystem::remove_all(folder);
  }
  int Port() const { return server->Port(); }
  testing_http::Reply Send(const std::string& body) {
    return Post(Port(), "/v1/batch", body, {kGoodAuth, "Content-Type: application/json"});
  }
  Json Events() { return Json::parse(Get(Port(), "/v1/events").body); }

  // The process id keeps test processes running side by side out of each other's folder.
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("collector-test-" + std::to_string(::getpid()));
  // 2026-01-01T00:00:00.000Z
  fakes::ManualWallClock clock{
      std::chrono::system_clock::time_point(std::chrono::seconds(1767225600))};
  std::unique_ptr<Collector> collector;
  Router router;
  std::unique_ptr<HttpServer> server;
};

TEST_F(CollectorTest, RefusesWhatCanNeverBeStored) {
  // In the "too large" case the message ids alone take 200 * 30 = 6,000 bytes, over the fixture's
  // 4,096.
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {"no write key", Batch({"a"}), {}, 401},
      {"wrong write key", Batch({"a"}), {"Authorization: Basic a2V5LTI6"}, 401},
      {"too large", Batch(std::vector<std::string>(200, std::string(30, 'x'))), {kGoodAuth}, 413},
      {"not json", "{\"batch\": [", {kGoodAuth}, 400},
      {"no batch array", R"({"events": []})", {kGoodAuth}, 400},
      {"event without message id", R"({"batch": [{"type": "track"}]})", {kGoodAuth}, 400},
      {"number out of range",
       R"({"batch": [{"type": "track", "messageId": "a", "n": 1e999}]})",
       {kGoodAuth},
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Post(Port(), "/v1/batch", c.body, c.headers).status, c.status);
  }
  const Json events = Events();
  EXPECT_EQ(events["counts"]["events"], 0);
  // Each case must add exactly one refusal, whichever check turned it away.
  EXPECT_EQ(events["counts"]["refused"], std::size(cases));
}

TEST_F(CollectorTest, KeepsEachMessageIdOnceInArrivalOrderAndCountsDuplicates) {
  ASSERT_EQ(Send(Batch({"m1", "m2"})).status, 200);
  clock.Advance(std::chrono::milliseconds(1500));
  // m2 and m1 are repeats, so five events in two batches leave three held and two duplicates. m3
  // comes between the repeats and still lands after m2.
  ASSERT_EQ(Send(Batch({"m2", "m3", "m1"})).status, 200);
  const Json events = Events();
  EXPECT_EQ(events["counts"]["events"], 3);
  EXPECT_EQ(events["counts"]["duplicates"], 2);
  EXPECT_EQ(events["counts"]["batches"], 2);
  std::vector<std::string> ids;
  for (const auto& e : events["events"]) ids.push_back(e["event"]["messageId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m2", "m3"}));
  // Each batch's events carry the time it arrived.
  EXPECT_EQ(events["events"][1]["receivedAt"], "2026-01-01T00:00:00.000Z");
  // m3 is new in the second batch and gets the later time; m2 above keeps the time of its first
  // arrival.
  EXPECT_EQ(events["events"][2]["receivedAt"], "2026-01-01T00:00:01.500Z");
  // As received, member order included.
  EXPECT_EQ(events["events"][0]["event"].dump(),
            R"({"type":"track","messageId":"m1","event":"Game <Started>"})");
  // after is exclusive: m2 is not listed again.
  const Json later = Json::parse(Get(Port(), "/v1/events?after=2").body);
  ASSERT_EQ(later["events"].size(), 1u);
  EXPECT_EQ(later["events"][0]["event"]["messageId"], "m3");
}

TEST_F(CollectorTest, StoredEventsSurviveARestartOfTheCollector) {
  ASSERT_EQ(Send(Batch({"m1"})).status, 200);
  // The server must stop before the collector its handlers use is replaced. The assignment below
  // builds the new collector before destroying the old one, so for a moment both exist on the same
  // folder.
  server.reset();
  collector = std::make_unique<Collector>(CollectorOptions{.writeKey = "key-1"}, folder, clock);
  Router again;
  collector->AddRoutes(again);
  server = std::make_unique<HttpServer>(HttpServerOptions{.port = 0}, again.Handler());
  // m1 was stored by the earlier collector, so counting it as a duplicate shows that ids are
  // remembered on disk.
  ASSERT_EQ(Send(Batch({"m1", "m2"})).status, 200);
  const Json events = Events();
  EXPECT_EQ(events["counts"]["events"], 2);
  EXPECT_EQ(events["counts"]["duplicates"], 1);
  server.reset();  // before `again` goes
}

TEST_F(CollectorTest, FollowsItsFaultPlanThenRecovers) {
  const auto plan = Post(Port(), "/control/faults",
                         R"({"failStatus": 429, "failCount": 2, "retryAfterSeconds": 7})");
  ASSERT_EQ(plan.status, 200);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto reply = Send(Batch({"m1"}));
    EXPECT_EQ(reply.status, 429);
    EXPECT_EQ(reply.headers.at("retry-after"), "7");
  }
  // The plan is used up after two failures. The failed attempts stored nothing, so this m1 is new
  // and does not add to the duplicates checked below.
  EXPECT_EQ(Send(Batch({"m1"})).status, 200);

  ASSERT_EQ(Post(Port(), "/control/faults", R"({"dropCount": 1})").status, 200);
  EXPECT_TRUE(Send(Batch({"m2"})).failed);
  ASSERT_EQ(Post(Port(), "/control/faults", R"({"dropCount": 1, "dropAfterStoring": true})").status,
            200);
  EXPECT_TRUE(Send(Batch({"m3"})).failed);
  // The plan's single drop is spent, so the resend gets a normal answer.
  EXPECT_EQ(Send(Batch({"m3"})).status, 200);

  const Json events = Events();
  std::vector<std::string> ids;
  for (const auto& e : events["events"]) ids.push_back(e["event"]["messageId"]);
  // m2 was cut off before it was stored; m3 after, so its resend is a duplicate.
  EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m3"}));
  EXPECT_EQ(events["counts"]["duplicates"], 1);
  // In turn: a status below 100, two numbers out of range, a fraction, 2^32 for an int field, a
  // negative for an unsigned field, and a number given as text.
  for (const char* plan : {R"({"failStatus": 42})", R"({"delayMs": 1e999})", R"({"delayMs": 1e20})",
                           R"({"failCount": 2.5})", R"({"dropCount": 4294967296})",
                           R"({"maxBatchBytes": -1})", R"({"delayMs": "10"})"}) {
    SCOPED_TRACE(plan);
    EXPECT_EQ(Post(Port(), "/control/faults", plan).status, 400);
  }
  // A refused plan leaves the one in force alone.
  EXPECT_EQ(Json::parse(Get(Port(), "/control/faults").body)["delayMs"], 0);
}

TEST_F(CollectorTest, WaitsForEventsThatArriveLater) {
  // Either side may win the race: if the batch lands first, the wait has nothing left to wait for.
  // The timeout is an upper bound, not a pause.
  std::thread sender([this] { Send(Batch({"m1", "m2"})); });
  const Json events = Json::parse(Get(Port(), "/v1/events?waitFor=2&timeoutMs=10000").body);
  sender.join();
  EXPECT_EQ(events["events"].size(), 2u);
}

// Batches made to exhaust a reader: nested far deeper than any event, and an event with tens
// of thousands of members. The deep ones are refused as they are read; the wide one is held.
TEST_F(CollectorTest, ADeepBatchIsRefusedAndAWideOneHeldWhole) {
  // The fixture's 4,096 bytes would refuse these bodies with 413 before they were parsed; the wide
  // one alone is about 650,000 bytes.
  ASSERT_EQ(Post(Port(), "/control/faults", R"({"maxBatchBytes": 1000000})").status, 200);
  const auto nested = [](std::size_t depth) {
    return R"({"batch": [{"type": "track", "messageId": "deep", "p": )" + std::string(depth, '[') +
           std::string(depth, ']') + "}]}";
  };
  struct Case {
    const char* name;
    std::string body;
  } deep[] = {
      {"80,000 deep", nested(80'000)},
      {"520,000 opened and never closed", std::string(520'000, '[')},
      {"one level past what the listing can hold", nested(253)},
  };
  for (const auto& c : deep) {
    SCOPED_TRACE(c.name);
    const auto reply = Send(c.body);
    EXPECT_EQ(reply.status, 400) << reply.body;
    // The unclosed case would be a 400 as bad syntax too, so the message is checked to show that
    // depth was the reason.
    EXPECT_NE(reply.body.find("deeper than"), std::string::npos) << reply.body;
  }
  // The object, the array and the event make three levels, so 252 brackets reach 255, and 253
  // above reached 256. The listing adds one level to this event, and the ParseJson call below
  // proves it can still be read.
  ASSERT_EQ(Send(nested(252)).status, 200);

  std::string members;
  for (int i = 0; i < 45'000; ++i)
    members += ",\"m" + std::to_string(i) + "\":" + std::to_string(i);
  members += R"(,"m7":"last")";  // a repeated name keeps its place and takes the last value
  ASSERT_EQ(Send(R"({"batch": [{"type": "track", "messageId": "wide")" + members + "}]}").status,
            200);
  // Read with the app's reader: an ordered reader of the test's own would be quadratic here.
  const JsonValue events = ParseJson(Get(Port(), "/v1/events").body);
  ASSERT_EQ(events.Find("events")->AsArray().size(), 2u);
  const JsonValue& wide = *events.Find("events")->AsArray()[1].Find("event");
  // 45,000 numbered members plus type and messageId; the repeated m7 adds none.
  EXPECT_EQ(wide.AsObject().size(), 45'002u);
  EXPECT_EQ(wide.AsObject().back(), JsonValue::Member("m44999", 44'999));
  // Index 9 is the two leading members plus seven, the place where m7 first appeared.
  EXPECT_EQ(wide.AsObject()[9], JsonValue::Member("m7", "last"));
}

TEST_F(CollectorTest, PageShowsCountsAndLatestEventsEscaped) {
  // Both copies come in one batch, so duplicates are also caught within a single request.
  ASSERT_EQ(Send(Batch({"m1", "m1"})).status, 200);
  const auto page = Get(Port(), "/");
  EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("1 events held, 1 duplicates seen"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("Game &lt;Started&gt;"), std::string::npos);
  // The raw form must be absent as well, since finding the escaped name does not rule out a
  // second, unescaped one.
  EXPECT_EQ(page.body.find("<Started>"), std::string::npos);
}

}  // namespace
}  // namespace quillfen::devservices
