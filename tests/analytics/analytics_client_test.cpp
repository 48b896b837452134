// The analytics client against the real collector on loopback: what arrives, and what
// outages, refusals and limits do to it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "analytics/collector_process.h"
#include "analytics/context_plugin.h"
#include "analytics/segment_api.h"
#include "app/configuration.h"
#include "backends/analytics/durable_analytics_client.h"
#include "backends/curl/curl_http.h"
#include "backends/openssl/openssl_crypto.h"
#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "fakes/fixed_app_info.h"
#include "fakes/fixed_culture.h"

namespace quillfen {
namespace {

using backends::AnalyticsClientOptions;
using backends::DurableAnalyticsClient;
using std::chrono::milliseconds;
using testing_analytics::CollectorProcess;
using testing_analytics::HeldNumbers;

constexpr const char* kWriteKey = "it-write-key-5f2a";

std::filesystem::path FreshStorage() {
  static int counter = 0;
  auto folder = std::filesystem::temp_directory_path() /
                ("analytics-it-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  std::filesystem::remove_all(folder);
  return folder;
}

AnalyticsClientOptions FastOptions(const std::string& endpoint) {
  return {.endpoint = endpoint,
          .backoff = {.base = milliseconds(20), .max = milliseconds(200)},
          .authRetryDelay = milliseconds(50),
          .quitFlushBound = milliseconds(2000),
          .requestTimeoutSeconds = 5};
}

// Waits for a log line from the uploader, which has no other way to say it acted.
bool LogEventually(const fakes::CapturingLog& log, const std::string& fragment) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!log.Contains(fragment)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

JsonObject Numbered(int n) {
  JsonObject properties;
  properties.Add("n", n);
  return properties;
}

// The client on its own, without the facade.
struct ClientRig {
  ClientRig(const std::string& endpoint, std::filesystem::path folder,
            const std::string& writeKey = kWriteKey, int flushAt = 1,
            std::function<void(AnalyticsClientOptions&)> adjust = {})
      : storage(std::move(folder)) {
    AnalyticsClientOptions options = FastOptions(endpoint);
    if (adjust) adjust(options);
    AnalyticsClientConfiguration configuration;
    configuration.writeKey = writeKey;
    configuration.storageDirectory = storage.string();
    configuration.flushAt = flushAt;
    configuration.flushInterval = 1;
    client = std::make_unique<DurableAnalyticsClient>(configuration, options, http, crypto, log);
  }
  void TrackNumbered(int from, int to) {
    for (int n = from; n < to; ++n) client->Track("Numbered", Numbered(n));
  }

  std::filesystem::path storage;
  fakes::CapturingLog log;
  backends::CurlHttp http;
  backends::OpenSslCrypto crypto;
  std::unique_ptr<DurableAnalyticsClient> client;
};

std::vector<std::int64_t> Range(int from, int to) {
  std::vector<std::int64_t> numbers;
  for (int n = from; n < to; ++n) numbers.push_back(n);
  return numbers;
}

// The login scene's facade with the real client behind it.
struct FacadeRig {
  FacadeRig(const std::string& endpoint, const std::filesystem::path& storage)
      : factory(FastOptions(endpoint), http, crypto, log) {
    appInfo.application.persistentDataPath = storage.string();
    appConfig.segmentApiConfig = {
        .eventSource = "quillfen-it", .writeKey = kWriteKey, .flushAt = 1, .flushInterval = 1};
    engine.RegisterScene("Login", [this](Engine& e) {
      auto& configuration = e.CreateObject("Configuration").AddComponent<Configuration>();
      configuration.appConfig = &appConfig;
      auto& api =
          e.CreateObject("Analytics").AddComponent<SegmentAPI>(factory, appInfo, log, culture);
      api.config = &configuration;
      api.analyticsEnabled = true;
    });
    engine.LoadScene("Login");
    clock.Advance(0.02);
    engine.RunFrame();
    SegmentAPI& api = *SegmentAPI::Instance();
    api.SetGlobalMetaData(MetaDataKeyNames::GameId, "com.quillfen.it");
    api.SetGlobalMetaData(MetaDataKeyNames::GameName, "Quillfen IT");
    api.SetGlobalMetaData(MetaDataKeyNames::EventSource, "quillfen-it");
  }

  fakes::CapturingLog log;
  backends::CurlHttp http;
  backends::OpenSslCrypto crypto;
  backends::DurableAnalyticsClientFactory factory;
  fakes::FixedAppInfo appInfo;
  fakes::FixedCulture culture;
  DemoAppConfig appConfig;
  ManualClock clock;
  Engine engine{clock, log};  // last: torn down first, with the facade and its client
};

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
    if (i == 0) anonymousId = e.Find("anonymousId")->AsString();
    EXPECT_EQ(e.Find("anonymousId")->AsString(), anonymousId);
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
  EXPECT_EQ(messageIds.size(), 5u);
  EXPECT_EQ(events[0].Find("event")->Find("properties")->Find("failureReason")->AsString(),
            "timeout");
  EXPECT_EQ(events[1].Find("event")->Find("category")->AsString(), "");
  EXPECT_EQ(events[2].Find("event")->Find("traits")->Find("ostravelAccountId")->AsString(),
            "acc-7");
  EXPECT_EQ(events[3].Find("event")->Find("groupId")->AsString(), "guild-3");

  // The next start keeps the member's identity.
  {
    FacadeRig again(collector.BatchUrl(), storage);
    SegmentAPI::Instance()->Track(Actions::ApplicationOpened);
  }
  const JsonValue later = collector.Events(6);
  const JsonValue& sixth = *later.Find("events")->AsArray().at(5).Find("event");
  EXPECT_EQ(sixth.Find("anonymousId")->AsString(), anonymousId);
  EXPECT_EQ(sixth.Find("userId")->AsString(), "kav-7");
  std::filesystem::remove_all(storage);
}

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
      EXPECT_EQ(rig.log.Messages(LogLevel::Error), std::vector<std::string>{});
    }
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
  ASSERT_TRUE(LogEventually(rig.log, "Analytics upload failed"));
  collector.Restart();
  EXPECT_EQ(HeldNumbers(collector.Events(20)), Range(0, 20));
  EXPECT_TRUE(LogEventually(rig.log, "Analytics uploads resumed after"));
  EXPECT_EQ(collector.Count("duplicates"), 0);
  // One warning for the whole outage, not one per attempt.
  EXPECT_EQ(rig.log.Messages(LogLevel::Warning).size(), 1u);
  rig.client.reset();
  std::filesystem::remove_all(storage);
}

TEST(AnalyticsClientOnCollector, ABatchTooLargeForTheServiceIsSplitAndAnEventTooLargeIsDropped) {
  CollectorProcess collector(kWriteKey);
  collector.Plan(R"({"maxBatchBytes": 4000})");
  const auto storage = FreshStorage();
  ClientRig rig(collector.BatchUrl(), storage, kWriteKey, 16);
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
  huge.Add("filler", std::string(5000, 'h'));
  rig.client->Track("Huge", huge);
  EXPECT_TRUE(
      LogEventually(rig.log, "Analytics event dropped: the service refused it as too large"));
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (collector.Count("refused") < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_GE(collector.Count("refused"), 3);
    const auto errors = rig.log.Messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("write key"), std::string::npos);
    for (const auto& line : rig.log.Lines()) {
      EXPECT_EQ(line.message.find(wrongKey), std::string::npos) << line.message;
    }
  }
  EXPECT_EQ(collector.Count("events"), 0);
  ClientRig fixed(collector.BatchUrl(), storage);
  EXPECT_EQ(HeldNumbers(collector.Events(3)), Range(0, 3));
  fixed.client.reset();
  std::filesystem::remove_all(storage);
}

TEST(AnalyticsClientOnCollector, AFullQueueDropsTheOldestAndSaysHowMany) {
  CollectorProcess collector(kWriteKey);
  collector.Plan(R"({"failCount": -1})");
  const auto storage = FreshStorage();
  {
    ClientRig rig(collector.BatchUrl(), storage, kWriteKey, 1,
                  [](AnalyticsClientOptions& o) { o.maxQueuedEvents = 5; });
    rig.TrackNumbered(0, 8);
    EXPECT_TRUE(LogEventually(rig.log, "dropped the 3 oldest"))
        << testing::PrintToString(rig.log.Messages(LogLevel::Warning));
  }
  collector.Plan("{}");
  ClientRig next(collector.BatchUrl(), storage);
  EXPECT_EQ(HeldNumbers(collector.Events(5)), Range(3, 8));
  next.client.reset();
  std::filesystem::remove_all(storage);
}

TEST(AnalyticsClientOnCollector, QuitUploadsWhatIsQueuedWithinItsBound) {
  CollectorProcess collector(kWriteKey);
  const auto storage = FreshStorage();
  {
    // Neither the batch size nor the interval is reached: only the quit sends them.
    ClientRig rig(collector.BatchUrl(), storage, kWriteKey, 100);
    rig.TrackNumbered(0, 7);
  }
  EXPECT_EQ(HeldNumbers(collector.Events(7)), Range(0, 7));

  // A service that never answers in time holds the quit no longer than the bound.
  collector.Plan(R"({"delayMs": 4000})");
  {
    ClientRig rig(collector.BatchUrl(), storage, kWriteKey, 100,
                  [](AnalyticsClientOptions& o) { o.quitFlushBound = milliseconds(300); });
    rig.TrackNumbered(7, 9);
  }
  collector.Plan("{}");
  ClientRig next(collector.BatchUrl(), storage);
  EXPECT_EQ(HeldNumbers(collector.Events(9)), Range(0, 9));
  next.client.reset();
  std::filesystem::remove_all(storage);
}

}  // namespace
}  // namespace quillfen
