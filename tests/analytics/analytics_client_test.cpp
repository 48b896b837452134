// The analytics client against the real collector on loopback: what arrives, and what
// outages, refusals and limits do to it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "analytics/collector_process.h"
#include "analytics/context_plugin.h"
#include "analytics/facade_scene.h"
#include "analytics/segment_api.h"
#include "backends/analytics/durable_analytics_client.h"
#include "backends/curl/curl_http.h"
#include "backends/desktop/system_clocks.h"
#include "backends/openssl/openssl_crypto.h"
#include "config/configuration.h"
#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "fakes/fixed_app_info.h"
#include "fakes/fixed_culture.h"
#include "fakes/manual_clocks.h"

namespace quillfen {
namespace {

using backends::AnalyticsClientOptions;
using backends::DurableAnalyticsClient;
using std::chrono::milliseconds;
using testing_analytics::CollectorProcess;
using testing_analytics::Eventually;
using testing_analytics::HeldNumbers;
using testing_analytics::Range;

// The collectors are started with this key and the rigs send it by default; the refused-key test
// passes a different one.
constexpr const char* kWriteKey = "it-write-key-5f2a";

// The process id and a counter give each call its own name: the third call in process 4120 yields
// analytics-it-4120-3. Removing the folder first clears what an earlier process with the same id
// may have left, since a leftover queue would add events to the test. The folder is not created
// here.
std::filesystem::path FreshStorage() {
  static int counter = 0;
  auto folder = std::filesystem::temp_directory_path() /
                ("analytics-it-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  std::filesystem::remove_all(folder);
  return folder;
}

// Delays short enough for tests: retries back off from 20 ms to at most 200 ms, and a refused key
// is tried again after 50 ms. Options not named here keep their defaults. Several tests depend on
// these sizes, for example on the request timeout of 5 s being longer than the collector's planned
// delays.
AnalyticsClientOptions FastOptions(const std::string& endpoint) {
  return {.endpoint = endpoint,
          .backoff = {.base = milliseconds(20), .max = milliseconds(200)},
          .authRetryDelay = milliseconds(50),
          .quitFlushBound = milliseconds(2000),
          .requestTimeoutSeconds = 5};
}

// Polls instead of checking once, because uploads and the lines they log can come after the call
// that caused them.
bool LogEventually(const fakes::CapturingLog& log, const std::string& fragment) {
  return Eventually([&] { return log.Contains(fragment); });
}

// The oldest events a full queue dropped, summed over its lines: the uploader tells what was
// dropped since it last looked, so one run of drops may be told in parts.
int DroppedOldest(const fakes::CapturingLog& log) {
  static const std::regex kLine(R"(dropped the (\d+) oldest)");
  int dropped = 0;
  for (const std::string& message : log.Messages(LogLevel::Warning)) {
    std::smatch match;
    // Two warnings that say "dropped the 2 oldest" and "dropped the 1 oldest" add up to 3;
    // warnings without that phrase add nothing.
    if (std::regex_search(message, match, kLine)) dropped += std::stoi(match[1].str());
  }
  return dropped;
}

// The number identifies an event at the collector, so a test can compare what arrived with a range
// of numbers.
JsonObject Numbered(int n) {
  JsonObject properties;
  properties.Add("n", n);
  return properties;
}

// The client on its own, without the facade.
struct ClientRig {
  // With the default flushAt of 1 a single event is enough to start an upload; tests that need
  // events to wait or to share a batch pass a larger value. The wall clock is handed on by
  // reference, so one that a test supplies must outlive the rig.
  ClientRig(const std::string& endpoint, std::filesystem::path folder,
            const std::string& writeKey = kWriteKey, int flushAt = 1,
            std::function<void(AnalyticsClientOptions&)> adjust = {},
            const WallClock* wallClock = nullptr)
      : storage(std::move(folder)) {
    AnalyticsClientOptions options = FastOptions(endpoint);
    // Runs after the fast defaults are set, so a test's own value wins. Calling an empty
    // std::function would throw, hence the check.
    if (adjust) adjust(options);
    AnalyticsClientConfiguration configuration;
    configuration.writeKey = writeKey;
    configuration.storageDirectory = storage.string();
    configuration.flushAt = flushAt;
    configuration.flushInterval = 1;
    client = std::make_unique<DurableAnalyticsClient>(
        configuration, options, http, crypto, log,
        backends::AnalyticsClocks{wallClock ? *wallClock : wall, monotonic});
  }
  // The upper bound is left out: TrackNumbered(0, 12) sends 0 to 11, which matches Range(0, 12).
  void TrackNumbered(int from, int to) {
    for (int n = from; n < to; ++n) client->Track("Numbered", Numbered(n));
  }

  std::filesystem::path storage;
  fakes::CapturingLog log;
  backends::SystemWallClock wall;
  backends::SteadyMonotonicClock monotonic;
  backends::CurlHttp http;
  backends::OpenSslCrypto crypto;
  // Declared last so that it is destroyed first. Its destruction still uploads queued events,
  // which needs the log, clocks, HTTP and crypto objects above to be alive.
  std::unique_ptr<DurableAnalyticsClient> client;
};

// What a client started again on `storage` delivers of what the queue there kept: the numbers
// that the collector holds once it holds `count` events.
std::vector<std::int64_t> DeliveredByTheNext(const CollectorProcess& collector,
                                             const std::filesystem::path& storage, int count) {
  // The callers destroy their own client first, so two clients never share the folder. The new one
  // has to stay alive while Events waits for its uploads. The count is the collector's total,
  // including earlier deliveries: with seven events already held, a caller passes 9 to wait for
  // two more.
  const ClientRig next(collector.BatchUrl(), storage);
  return HeldNumbers(collector.Events(count));
}

// The login scene's facade with the real client behind it.
struct FacadeRig {
  // The factory's initializer uses the HTTP, crypto, log and clock members, which therefore have
  // to be declared before it. The storage path and the configuration are filled in before the
  // scene is loaded from them.
  FacadeRig(const std::string& endpoint, const std::filesystem::path& storage)
      : factory(FastOptions(endpoint), http, crypto, log, {wall, monotonic}) {
    appInfo.application.persistentDataPath = storage.string();
    appConfig.segmentApiConfig = {
        .eventSource = "quillfen-it", .writeKey = kWriteKey, .flushAt = 1, .flushInterval = 1};
    testing_analytics::LoadFacadeScene(engine, clock, appConfig, factory, appInfo, log, culture,
                                       {"com.quillfen.it", "Quillfen IT"});
  }

  fakes::CapturingLog log;
  backends::SystemWallClock wall;
  backends::SteadyMonotonicClock monotonic;
  backends::CurlHttp http;
  backends::OpenSslCrypto crypto;
  backends::DurableAnalyticsClientFactory factory;
  fakes::FixedAppInfo appInfo;
  fakes::FixedCulture culture;
  DemoAppConfig appConfig;
  ManualClock clock;
  Engine engine{clock, log};  // last: torn down first, with the facade and its client
};

// Sends one event of each kind and a second track event through the facade, then reads back what
// the collector stored. Identify comes in the middle on purpose: events before it must carry no
// user id, and those from it onwards must carry "kav-7".
TEST(AnalyticsClientOnCollector, EveryKindArrivesInOrderWithIdsTimeMetadataAndContext) {
  CollectorProcess collector(kWriteKey);
  const auto storage = FreshStorage();
  {
    FacadeRig rig(collector.BatchUrl(), storage);
    SegmentAPI& api = *SegmentAPI::Instance();
    JsonObject reason;
    reason.Add(api.MetaDataKeys().at(MetaDataKeyNames::FailureReason), "timeout");
    api.Track(Actions::LoginFailed, reason);
    api.Screen(Actions::GameOnboarding);
    JsonObject traits;
    traits.Add(api.MetaDataKeys().at(MetaDataKeyNames::OstravelAccountId), "acc-7");
    api.Identify("kav-7", traits);
    api.Group("guild-3");
    api.Track(Actions::GameCompleted);
  }
  const JsonValue held = collector.Events(5);
  const auto& events = held.Find("events")->AsArray();
  ASSERT_EQ(events.size(), 5u);

  // One row for each event in the order sent. Identify and group events have no name to compare,
  // so their name members are null, and they carry their metadata under "traits" instead of
  // "properties".
  struct Expected {
    const char* type;
    const char* nameMember;
    const char* name;
    const char* bag;
    bool userId;
  } expected[] = {
      {"track", "event", "Login Failed", "properties", false},
      {"screen", "name", "Game Onboarding", "properties", false},
      {"identify", nullptr, nullptr, "traits", true},
      {"group", nullptr, nullptr, "traits", true},
      {"track", "event", "Game Completed", "properties", true},
  };
  // A version 4 UUID in lower case: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  std::set<std::string> messageIds;
  std::string anonymousId;
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const JsonValue& e = *events[i].Find("event");
    EXPECT_EQ(e.Find("type")->AsString(), expected[i].type);
    EXPECT_TRUE(std::regex_match(e.Find("messageId")->AsString(), uuid));
    messageIds.insert(e.Find("messageId")->AsString());
    EXPECT_TRUE(std::regex_match(e.Find("timestamp")->AsString(), time));
    // The first event's anonymous id becomes the reference for the rest, and later for the event
    // sent after the restart.
    if (i == 0) anonymousId = e.Find("anonymousId")->AsString();
    EXPECT_EQ(e.Find("anonymousId")->AsString(), anonymousId);
    // Tests for the member's presence, so a user id on the first two events fails even if it is
    // empty.
    EXPECT_EQ(e.Find("userId") != nullptr, expected[i].userId);
    if (expected[i].userId) {
      EXPECT_EQ(e.Find("userId")->AsString(), "kav-7");
    }
    if (expected[i].nameMember) {
      EXPECT_EQ(e.Find(expected[i].nameMember)->AsString(), expected[i].name);
    }
    const JsonValue& bag = *e.Find(expected[i].bag);
    EXPECT_EQ(bag.Find("gameId")->AsString(), "com.quillfen.it");
    EXPECT_EQ(bag.Find("gameName")->AsString(), "Quillfen IT");
    EXPECT_EQ(bag.Find("eventSource")->AsString(), "quillfen-it");
    EXPECT_TRUE(bag.Find("timestamp")->IsString());
    const JsonValue& context = *e.Find("context");
    EXPECT_EQ(context.Find("library")->Find("name")->AsString(), "quillfen-analytics");
    EXPECT_EQ(context.Find("locale")->AsString(), "en-GB");
    EXPECT_EQ(context.Find("timezone")->AsString(), "Europe/London");
    EXPECT_EQ(context.Find("app")->Find("namespace")->AsString(), "com.quillfen.test");
    EXPECT_EQ(context.Find("device")->Find("type")->AsString(), "android");
    EXPECT_EQ(context.Find("os")->Find("name")->AsString(), "Test OS 1.0");
    EXPECT_EQ(context.Find("screen")->Find("width")->AsInteger(), 1080);
  }
  // A set keeps equal ids once, so five entries mean that no two events share a message id.
  EXPECT_EQ(messageIds.size(), 5u);
  EXPECT_EQ(events[0].Find("event")->Find("properties")->Find("failureReason")->AsString(),
            "timeout");
  // The Screen call gave no category, which arrives as an empty string and not as a missing
  // member.
  EXPECT_EQ(events[1].Find("event")->Find("category")->AsString(), "");
  EXPECT_EQ(events[2].Find("event")->Find("traits")->Find("ostravelAccountId")->AsString(),
            "acc-7");
  EXPECT_EQ(events[3].Find("event")->Find("groupId")->AsString(), "guild-3");

  // The next start keeps the member's identity.
  {
    // A second facade on the same folder, this time without Identify, so both ids can only come
    // from what the first run stored.
    FacadeRig again(collector.BatchUrl(), storage);
    SegmentAPI::Instance()->Track(Actions::ApplicationOpened);
  }
  const JsonValue later = collector.Events(6);
  // The collector still holds the first five events, so the new one is at index 5.
  const JsonValue& sixth = *later.Find("events")->AsArray().at(5).Find("event");
  EXPECT_EQ(sixth.Find("anonymousId")->AsString(), anonymousId);
  EXPECT_EQ(sixth.Find("userId")->AsString(), "kav-7");
  std::filesystem::remove_all(storage);
}

// Each case gets its own collector and storage, so one case's failures and duplicates cannot leak
// into the next. With flushAt at 1 the twelve events may travel in several batches, which lets the
// planned failures hit more than one request.
TEST(AnalyticsClientOnCollector, AServiceThatFailsForAWhileLosesNothingAndGetsEachEventOnce) {
  struct Case {
    const char* name;
    const char* plan;
  } cases[] = {
      {"503 five times", R"({"failStatus": 503, "failCount": 5})"},
      {"429 with Retry-After", R"({"failStatus": 429, "failCount": 2, "retryAfterSeconds": 1})"},
      {"connections cut before storing", R"({"dropCount": 4})"},
      {"connections cut after storing", R"({"dropCount": 2, "dropAfterStoring": true})"},
      {"slow answers", R"({"delayMs": 300})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CollectorProcess collector(kWriteKey);
    collector.Plan(c.plan);
    const auto storage = FreshStorage();
    {
      ClientRig rig(collector.BatchUrl(), storage);
      rig.TrackNumbered(0, 12);
      const JsonValue held = collector.Events(12);
      auto numbers = HeldNumbers(held);
      EXPECT_EQ(numbers, Range(0, 12));
      // Temporary failures must not reach error level, since the events still arrive.
      EXPECT_EQ(rig.log.Messages(LogLevel::Error), std::vector<std::string>{});
    }
    // When the connection is cut after storing, the client gets no answer and has to send the
    // batch again, so duplicates at the collector are expected there. In the other cases nothing
    // is stored before a failure, and the 300 ms answers stay well under the 5 s request timeout,
    // so a duplicate would mean a needless resend.
    if (std::string(c.name) != "connections cut after storing") {
      EXPECT_EQ(collector.Count("duplicates"), 0);
    }
    std::filesystem::remove_all(storage);
  }
}

TEST(AnalyticsClientOnCollector, EventsTrackedWhileTheCollectorIsDownArriveOnceItIsBack) {
  CollectorProcess collector(kWriteKey);
  collector.Stop();
  const auto storage = FreshStorage();
  ClientRig rig(collector.BatchUrl(), storage);
  rig.TrackNumbered(0, 20);
  // Waits until a failed attempt has been logged. Restarting earlier could let the first upload
  // succeed, and the test would then never see an outage.
  ASSERT_TRUE(LogEventually(rig.log, "Analytics upload failed"));
  collector.Restart();
  EXPECT_EQ(HeldNumbers(collector.Events(20)), Range(0, 20));
  EXPECT_TRUE(LogEventually(rig.log, "Analytics uploads resumed after"));
  EXPECT_EQ(collector.Count("duplicates"), 0);
  // One warning for the whole outage, not one per attempt.
  EXPECT_EQ(rig.log.Messages(LogLevel::Warning).size(), 1u);
  // The rig lives to the end of the test, so its client is destroyed by hand before the folder it
  // writes to is removed.
  rig.client.reset();
  std::filesystem::remove_all(storage);
}

TEST(AnalyticsClientOnCollector, AWallClockThatJumpsStampsEachEventWithItsTimeAndHoldsNoneBack) {
  using namespace std::chrono;
  // A date converts to midnight UTC, so adding ten hours to 26 December 2026 gives the stamp
  // 2026-12-26T10:00:00.000Z.
  const auto day = [](year_month_day date) { return system_clock::time_point(sys_days(date)); };
  const system_clock::time_point times[] = {
      day(2026y / December / 26) + hours(10),
      day(2025y / December / 26) + hours(10),  // set back a year
      day(2028y / January / 1),                // then forward two
  };
  CollectorProcess collector(kWriteKey);
  const auto storage = FreshStorage();
  fakes::ManualWallClock wall(times[0]);
  // Below flushAt: the events wait for the flush interval, which only the steady clock measures.
  ClientRig rig(collector.BatchUrl(), storage, kWriteKey, 10, {}, &wall);
  for (int n = 0; n < 3; ++n) {
    // The clock moves before the event is tracked, so each event has to be stamped when tracked;
    // stamping at upload would give all three the last time.
    wall.Set(times[n]);
    rig.client->Track("Numbered", Numbered(n));
  }
  const JsonValue held = collector.Events(3);
  EXPECT_EQ(HeldNumbers(held), Range(0, 3));
  const auto& events = held.Find("events")->AsArray();
  ASSERT_EQ(events.size(), 3u);
  const char* stamps[] = {"2026-12-26T10:00:00.000Z", "2025-12-26T10:00:00.000Z",
                          "2028-01-01T00:00:00.000Z"};
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    // Compared by position: the second event stays second although its stamp is a year earlier
    // than the first one's.
    EXPECT_EQ(events[i].Find("event")->Find("timestamp")->AsString(), stamps[i]);
  }
  rig.client.reset();
  std::filesystem::remove_all(storage);
}

TEST(AnalyticsClientOnCollector, ABatchTooLargeForTheServiceIsSplitAndAnEventTooLargeIsDropped) {
  CollectorProcess collector(kWriteKey);
  collector.Plan(R"({"maxBatchBytes": 4000})");
  const auto storage = FreshStorage();
  ClientRig rig(collector.BatchUrl(), storage, kWriteKey, 16);
  // Sixteen fillers of 300 bytes make 4800 bytes, more than the 4000 the service takes, so the
  // whole batch cannot pass. One event alone fits easily, so splitting can deliver them all.
  const std::string filler(300, 'f');
  for (int n = 0; n < 16; ++n) {
    JsonObject properties = Numbered(n);
    properties.Add("filler", filler);
    rig.client->Track("Numbered", properties);
  }
  EXPECT_EQ(HeldNumbers(collector.Events(16)), Range(0, 16));
  EXPECT_GE(collector.Count("refused"), 1);  // the first, whole batch
  EXPECT_EQ(collector.Count("duplicates"), 0);

  JsonObject huge = Numbered(99);
  // Its 5000 bytes exceed the service's 4000 even when sent alone, so splitting cannot help. It
  // stays below the client's own limit of 32768, which lets it reach the service and be refused
  // there.
  huge.Add("filler", std::string(5000, 'h'));
  rig.client->Track("Huge", huge);
  EXPECT_TRUE(
      LogEventually(rig.log, "Analytics event dropped: the service refused it as too large"));
  // An ordinary event after the dropped one shows that the queue was not left blocked. It does not
  // fill a batch of 16, so the flush interval sends it.
  rig.client->Track("Numbered", Numbered(16));
  EXPECT_EQ(HeldNumbers(collector.Events(17)), Range(0, 17));
  rig.client.reset();
  std::filesystem::remove_all(storage);
}

TEST(AnalyticsClientOnCollector,
     ARefusedWriteKeyKeepsTheEventsWithOneErrorLineThatNeverShowsTheKey) {
  CollectorProcess collector(kWriteKey);
  const auto storage = FreshStorage();
  const std::string wrongKey = "wrong-key-0d9c";
  {
    ClientRig rig(collector.BatchUrl(), storage, wrongKey);
    rig.TrackNumbered(0, 3);
    // Several refusals: the slow retries went on, yet the line stands once.
    Eventually([&] { return collector.Count("refused") >= 3; });
    // Eventually's result is not used above; checking the count again makes a timeout fail with
    // the actual number.
    EXPECT_GE(collector.Count("refused"), 3);
    const auto errors = rig.log.Messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("write key"), std::string::npos);
    // Looks through lines of every level, not just the error, because the key could appear in any
    // of them.
    for (const auto& line : rig.log.Lines()) {
      EXPECT_EQ(line.message.find(wrongKey), std::string::npos) << line.message;
    }
  }
  EXPECT_EQ(collector.Count("events"), 0);
  // The refused events stayed in storage, and a client with the accepted key delivers all three.
  EXPECT_EQ(DeliveredByTheNext(collector, storage, 3), Range(0, 3));
  std::filesystem::remove_all(storage);
}

TEST(AnalyticsClientOnCollector, AFullQueueDropsTheOldestAndSaysHowMany) {
  CollectorProcess collector(kWriteKey);
  collector.Plan(R"({"failCount": -1})");
  const auto storage = FreshStorage();
  {
    ClientRig rig(collector.BatchUrl(), storage, kWriteKey, 1,
                  [](AnalyticsClientOptions& o) { o.maxQueuedEvents = 5; });
    // Nothing can leave the queue while the collector fails. Of the eight events 0 to 7 five fit,
    // so 0, 1 and 2 are pushed out and 3 to 7 remain.
    rig.TrackNumbered(0, 8);
    Eventually([&] { return DroppedOldest(rig.log) >= 3; });
    // The wait above ends at three or more; this exact check also catches a count that is too
    // high.
    EXPECT_EQ(DroppedOldest(rig.log), 3)
        << testing::PrintToString(rig.log.Messages(LogLevel::Warning));
  }
  // The failure plan has to be lifted first, or the next client could not deliver what was kept.
  collector.Plan("{}");
  EXPECT_EQ(DeliveredByTheNext(collector, storage, 5), Range(3, 8));
  std::filesystem::remove_all(storage);
}

// Events of a batch on its way that the bound drops meanwhile arrive with the batch: only what
// truly never arrives is counted as dropped.
TEST(AnalyticsClientOnCollector, TheDropCountLeavesOutWhatABatchOnItsWayDelivered) {
  CollectorProcess collector(kWriteKey);
  collector.Plan(R"({"delayMs": 400})");
  const auto storage = FreshStorage();
  {
    ClientRig rig(collector.BatchUrl(), storage, kWriteKey, 5,
                  [](AnalyticsClientOptions& o) { o.maxQueuedEvents = 5; });
    rig.TrackNumbered(0, 5);  // the fifth starts an upload, answered slowly
    // Gives the upload time to start, yet stays well below the 400 ms answer delay, so the first
    // five are still on their way when the next ten are tracked.
    std::this_thread::sleep_for(milliseconds(100));
    rig.TrackNumbered(5, 15);  // drops the five on their way, then five more
    // In the intended timing 5 to 9 push 0 to 4 out of the queue, and 10 to 14 then push out 5 to
    // 9. The first five arrive with their batch and the last five are sent afterwards, which makes
    // ten delivered and five dropped.
    const JsonValue held = collector.Events(10);
    std::vector<std::int64_t> numbers = HeldNumbers(held);
    const std::set<std::int64_t> distinct(numbers.begin(), numbers.end());
    EXPECT_EQ(distinct.size(), numbers.size());
    ASSERT_TRUE(std::all_of(numbers.begin(), numbers.end(), [](auto n) { return n < 15; }));
    // Whatever the timing, every event either arrived or is counted as dropped, never both.
    Eventually([&] {
      // Asking for zero events returns what the collector holds now, without waiting for more.
      numbers = HeldNumbers(collector.Events(0));
      return DroppedOldest(rig.log) + static_cast<int>(numbers.size()) >= 15;
    });
    // The sum has to be exactly 15: less means an event vanished without being counted, more means
    // one was both delivered and counted as dropped.
    EXPECT_EQ(DroppedOldest(rig.log) + static_cast<int>(numbers.size()), 15)
        << testing::PrintToString(numbers)
        << testing::PrintToString(rig.log.Messages(LogLevel::Warning));
  }
  std::filesystem::remove_all(storage);
}

TEST(AnalyticsClientOnCollector, QuitUploadsWhatIsQueuedWithinItsBound) {
  CollectorProcess collector(kWriteKey);
  const auto storage = FreshStorage();
  {
    // Neither the batch size nor the interval is reached: only the quit sends them.
    ClientRig rig(collector.BatchUrl(), storage, kWriteKey, 100);
    // Seven events stay far below the batch size of 100; leaving the scope destroys the client,
    // and that is the quit being tested.
    rig.TrackNumbered(0, 7);
  }
  EXPECT_EQ(HeldNumbers(collector.Events(7)), Range(0, 7));

  // A service that never answers in time holds the quit no longer than the bound.
  collector.Plan(R"({"delayMs": 4000})");
  {
    // The 300 ms bound is shorter than both the 4 s answer and the 5 s request timeout, so the
    // bound is what ends the wait. Events 7 and 8 must then still be in storage for the next
    // client.
    ClientRig rig(collector.BatchUrl(), storage, kWriteKey, 100,
                  [](AnalyticsClientOptions& o) { o.quitFlushBound = milliseconds(300); });
    rig.TrackNumbered(7, 9);
  }
  collector.Plan("{}");
  EXPECT_EQ(DeliveredByTheNext(collector, storage, 9), Range(0, 9));
  std::filesystem::remove_all(storage);
}

// Appends its letter to the "trail" property and keeps what each event's trail was when it
// ran; "Drop" events end here when told to, "Boom" events make it fail half-way.
class TrailPlugin : public AnalyticsPlugin {
 public:
  TrailPlugin(PluginStage stage, std::string letter) : stage_(stage), letter_(std::move(letter)) {}
  PluginStage Stage() const override { return stage_; }
  AnalyticsEvent* Execute(AnalyticsEvent& event) override {
    // The first plugin to see an event finds no trail and starts from an empty string; later ones
    // append to what is there.
    const JsonValue* trail = event.properties.Find("trail");
    event.properties.Set("trail", (trail ? trail->AsString() : "") + letter_);
    // Recorded before the drop, failure and swap below, so an event counts as seen even when this
    // plugin then fails on it.
    seen.push_back(event.properties.Get("trail").AsString());
    if (event.name == "Drop" && drops) return nullptr;
    // Thrown after the trail has been changed, so the test can tell whether the client undoes a
    // half-finished change.
    if (event.name == "Boom" && fails) throw std::runtime_error("broken enrichment");
    if (event.name == "Swap" && swaps) {
      replacement = event;
      replacement.name = "Swapped";
      return &replacement;
    }
    return &event;
  }

  bool drops = false;
  bool fails = false;
  bool swaps = false;
  std::vector<std::string> seen;

 private:
  PluginStage stage_;
  std::string letter_;
  // A member and not a local, because Execute returns its address. The next swap overwrites it.
  AnalyticsEvent replacement;
};

TEST(AnalyticsClientOnCollector, PluginsRunStageByStageAndTheirDropsReplacementsAndFailuresHold) {
  CollectorProcess collector(kWriteKey);
  const auto storage = FreshStorage();
  std::vector<std::string> afterSaw;
  std::vector<std::string> enrichmentSaw;
  {
    ClientRig rig(collector.BatchUrl(), storage);
    // Added against the stage order: the stages decide, not the order of adding.
    auto after = std::make_unique<TrailPlugin>(PluginStage::After, "A");
    auto destination = std::make_unique<TrailPlugin>(PluginStage::Destination, "D");
    auto enrichment = std::make_unique<TrailPlugin>(PluginStage::Enrichment, "E");
    auto before = std::make_unique<TrailPlugin>(PluginStage::Before, "B");
    // Two plugins share the Before stage; within a stage the order of adding counts, so trails
    // begin with "Bb".
    auto secondBefore = std::make_unique<TrailPlugin>(PluginStage::Before, "b");
    before->drops = true;
    enrichment->fails = true;
    enrichment->swaps = true;
    // References are taken before ownership moves to the client. They are valid only while the
    // client lives, so both lists are copied out before the scope ends.
    TrailPlugin& afterRef = *after;
    TrailPlugin& enrichmentRef = *enrichment;
    rig.client->Add(std::move(after));
    rig.client->Add(std::move(destination));
    rig.client->Add(std::move(enrichment));
    rig.client->Add(std::move(before));
    rig.client->Add(std::move(secondBefore));
    for (const char* name : {"Plain", "Drop", "Boom", "Boom", "Swap"}) {
      rig.client->Track(name, Numbered(static_cast<int>(afterRef.seen.size())));
    }
    // Five events are tracked but four arrive, because "Drop" ends in the first Before plugin.
    EXPECT_EQ(collector.Events(4).Find("counts")->Find("events")->AsInteger(), 4);
    afterSaw = afterRef.seen;
    enrichmentSaw = enrichmentRef.seen;
    // A failing plugin is named once, however often it fails.
    EXPECT_EQ(rig.log.Messages(LogLevel::Error).size(), 1u);
    EXPECT_TRUE(rig.log.Contains("broken enrichment"));
  }
  const JsonValue held = collector.Events(4);
  std::vector<std::pair<std::string, std::string>> arrived;
  for (const auto& e : held.Find("events")->AsArray()) {
    const JsonValue& event = *e.Find("event");
    arrived.emplace_back(event.Find("event")->AsString(),
                         event.Find("properties")->Find("trail")->AsString());
  }
  // The built-in destination is first in its stage: what it sends has passed the earlier
  // stages only. A failed plugin leaves its event as it found it.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Plain", "BbE"}, {"Boom", "Bb"}, {"Boom", "Bb"}, {"Swapped", "BbE"}};
  EXPECT_EQ(arrived, expected);
  // The dropped event reached no later stage; the rest went on through all of them.
  EXPECT_EQ(enrichmentSaw, (std::vector<std::string>{"BbE", "BbE", "BbE", "BbE"}));
  // The After plugin sees what the added destination plugin left, hence the D. The two failed
  // events lack the E but still go through the later stages.
  EXPECT_EQ(afterSaw, (std::vector<std::string>{"BbEDA", "BbDA", "BbDA", "BbEDA"}));
  std::filesystem::remove_all(storage);
}

// One event is rejected by the service and the other by the client itself, before any refusal is
// planned: 40 * 1024 is 40960 bytes, over the 32768 allowed. In both cases event 0 is lost for
// good, with no retry as after a 503.
TEST(AnalyticsClientOnCollector, WhatTheServiceCanNeverTakeIsDroppedWithALineAndTheQueueGoesOn) {
  struct Case {
    const char* name;
    const char* plan;
    std::size_t fillerBytes;
    const char* logged;
  } cases[] = {
      {"a batch the service refuses", R"({"failStatus": 400, "failCount": 1})", 0,
       "Analytics batch of 1 events dropped: the service refused it (HTTP 400)"},
      {"an event larger than an event may be", "{}", 40 * 1024,
       "bytes are more than the 32768 an event may have"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CollectorProcess collector(kWriteKey);
    collector.Plan(c.plan);
    const auto storage = FreshStorage();
    {
      ClientRig rig(collector.BatchUrl(), storage);
      JsonObject first = Numbered(0);
      if (c.fillerBytes > 0) first.Add("filler", std::string(c.fillerBytes, 'f'));
      rig.client->Track("Numbered", first);
      // Waiting for the drop keeps events 1 to 3 out of the rejected batch, which the first case's
      // message requires to hold exactly one event. It also uses up the single planned refusal
      // before they are sent.
      ASSERT_TRUE(LogEventually(rig.log, c.logged))
          << testing::PrintToString(rig.log.Messages(LogLevel::Error))
          << testing::PrintToString(rig.log.Messages(LogLevel::Warning));
      rig.TrackNumbered(1, 4);
      EXPECT_EQ(HeldNumbers(collector.Events(3)), Range(1, 4));
    }
    std::filesystem::remove_all(storage);
  }
}

TEST(AnalyticsClientOnCollector, ARetryAfterLongerThanTheBackOffIsWaitedOut) {
  CollectorProcess collector(kWriteKey);
  // The back-off alone would retry within 40 ms.
  collector.Plan(R"({"failStatus": 503, "failCount": 1, "retryAfterSeconds": 2})");
  const auto storage = FreshStorage();
  ClientRig rig(collector.BatchUrl(), storage);
  // Taken before the event is tracked, so the measured time covers the refusal, the whole wait and
  // the retry.
  const auto start = std::chrono::steady_clock::now();
  rig.client->Track("Numbered", Numbered(0));
  EXPECT_EQ(HeldNumbers(collector.Events(1)), Range(0, 1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  // Exactly one refusal, so no attempt failed besides the first.
  EXPECT_EQ(collector.Count("refused"), 1);
  rig.client.reset();
  std::filesystem::remove_all(storage);
}

TEST(AnalyticsClientOnCollector, DamagedTextInAnEventArrivesMendedInsteadOfSpoilingItsBatch) {
  CollectorProcess collector(kWriteKey);
  const auto storage = FreshStorage();
  // A batch size of 2 puts the damaged event and a sound one in the same request, so a refusal
  // would cost both.
  ClientRig rig(collector.BatchUrl(), storage, kWriteKey, 2);
  JsonObject damaged = Numbered(0);
  // The byte C3 opens a two-byte UTF-8 character whose second byte is missing; it must arrive as
  // the replacement character U+FFFD.
  damaged.Add("name", "caf\xC3");  // cut off inside a character
  // Control characters, quotes and a complete accented letter are valid text, so mending must
  // leave them unchanged.
  damaged.Add("note", "tab\there \"quoted\" \u00e9");
  rig.client->Track("Numbered", damaged);
  rig.client->Track("Numbered", Numbered(1));
  const JsonValue held = collector.Events(2);
  EXPECT_EQ(HeldNumbers(held), Range(0, 2));
  // Refers into the held value, which has to stay alive for the checks that follow.
  const JsonValue& properties =
      *held.Find("events")->AsArray()[0].Find("event")->Find("properties");
  EXPECT_EQ(properties.Find("name")->AsString(), "caf\uFFFD");
  EXPECT_EQ(properties.Find("note")->AsString(), "tab\there \"quoted\" \u00e9");
  EXPECT_EQ(collector.Count("refused"), 0);
  rig.client.reset();
  std::filesystem::remove_all(storage);
}

}  // namespace
}  // namespace quillfen
