// The analytics client's costs: what one Track call takes on the main thread (median and 99th
// percentile, through the facade and on the client alone), how long 10,000 events take to
// reach the real collector on loopback, how many bytes a queued event takes on disk, and the
// disk and memory that 12,000 large events take while the service is out of reach.
// Beside each, as the anchor, the floor it stands on: the event's text built and appended to
// a file with one write(), the same events posted straight to the collector, the event's
// JSON text.
//   analytics_bench [--benchmark_filter=Track]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analytics/collector_process.h"
#include "analytics/facade_scene.h"
#include "analytics/keeping_factory.h"
#include "analytics/segment_api.h"
#include "backends/analytics/durable_analytics_client.h"
#include "backends/analytics/wire_format.h"
#include "backends/curl/curl_http.h"
#include "backends/desktop/desktop_app_info.h"
#include "backends/desktop/desktop_culture.h"
#include "backends/desktop/system_clocks.h"
#include "backends/openssl/openssl_crypto.h"
#include "config/configuration.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "support/http_client.h"

namespace {

using namespace quillfen;
using backends::DurableAnalyticsClient;
using testing_analytics::KeepingFactory;
using Clock = std::chrono::steady_clock;

constexpr const char* kWriteKey = "bench-write-key";
constexpr int kDeliveredEvents = 10'000;

class NullLog : public Log {
 public:
  void Write(LogLevel level, std::string_view message) override {
    if (level == LogLevel::Error)
      std::fprintf(stderr, "error: %.*s\n", static_cast<int>(message.size()), message.data());
  }
};

std::string FolderPrefix() { return "analytics-bench-" + std::to_string(::getpid()) + "-"; }

std::filesystem::path FreshFolder(const std::string& name) {
  auto folder = std::filesystem::temp_directory_path() / (FolderPrefix() + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// What the app's callers put in, before the facade adds the global metadata and the stamp.
JsonObject CallerProperties() {
  JsonObject properties;
  properties.Add("fromBackground", false);
  properties.Add("version", "1.4.2");
  properties.Add("userName", "member-0042@quillfen.test");
  properties.Add("textOfButtonOrLink", "Sign in with your account");
  properties.Add("pageOrScreenName", "Login Selected");
  properties.Add("playerLevel", 17);
  return properties;
}

// The ten members an event of the app carries once the facade has merged it.
JsonObject MergedProperties() {
  JsonObject properties = CallerProperties();
  properties.Add("gameId", "com.quillfen.app");
  properties.Add("gameName", "Quillfen");
  properties.Add("eventSource", "quillfen-desktop");
  properties.Add("timestamp", "Wed Dec 23 18:46:52 2026");
  return properties;
}

// The app's analytics as the host builds it: the facade with its context plugin and the
// durable client, its queue in a data folder, uploading to the real collector.
struct AppRig {
  AppRig(const std::string& endpoint, const std::filesystem::path& dataFolder, int flushAt)
      : appInfo({.identifier = "com.quillfen.app",
                 .productName = "Quillfen",
                 .version = "1.4.2",
                 .dataFolder = dataFolder}),
        durable({.endpoint = endpoint}, http, crypto, log, {wall, monotonic}),
        factory(durable) {
    appConfig.segmentApiConfig = {.eventSource = "quillfen-desktop",
                                  .writeKey = kWriteKey,
                                  .flushAt = flushAt,
                                  .flushInterval = 10};
    testing_analytics::LoadFacadeScene(engine, clock, appConfig, factory, appInfo, log, culture,
                                       {"com.quillfen.app", "Quillfen"});
    if (factory.last == nullptr) throw std::runtime_error("the facade made no client");
  }

  // The facade's own client, kept by the factory, to time it on its own as well.
  DurableAnalyticsClient& client() { return *factory.last; }

  NullLog log;
  backends::SystemWallClock wall;
  backends::SteadyMonotonicClock monotonic;
  backends::CurlHttp http;
  backends::OpenSslCrypto crypto;
  backends::DesktopAppInfo appInfo;
  backends::DesktopCulture culture{wall};
  backends::DurableAnalyticsClientFactory durable;
  KeepingFactory factory;
  DemoAppConfig appConfig;
  ManualClock clock;
  Engine engine{clock, log};  // last: torn down first, with the facade and its client
};

// The merged event as the rig's client hands it to its destination, context and all.
AnalyticsEvent EventAtTheDestination(AppRig& rig) {
  struct Capture : AnalyticsPlugin {
    PluginStage Stage() const override { return PluginStage::Destination; }
    AnalyticsEvent* Execute(AnalyticsEvent& event) override {
      captured = event;
      return &event;
    }
    AnalyticsEvent captured;
  };
  auto capture = std::make_unique<Capture>();
  Capture& seen = *capture;
  rig.client().Add(std::move(capture));
  rig.client().Track("Login Selected", MergedProperties());
  return seen.captured;
}

testing_analytics::CollectorProcess* collector = nullptr;  // made in main

// Times each call on its own and reports the median and the 99th percentile. The argument is
// a pause between calls, outside the timing: 0 for calls back to back, with warm caches;
// 50 µs for calls apart, as an app's are (its frame does other work between two events),
// which finds the caches colder and the thread often moved to another core.
template <typename Call>
void TimeEachCall(benchmark::State& state, Call&& call) {
  const std::chrono::microseconds pause(state.range(0));
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    call();
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    micros.push_back(took.count() * 1e6);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}

// What the app pays: the facade's merge and log line, the context plugin and the durable append.
void BM_FacadeTrack(benchmark::State& state) {
  AppRig rig(collector->BatchUrl(), FreshFolder("facade"), 20);
  SegmentAPI& api = *SegmentAPI::Instance();
  const JsonObject properties = CallerProperties();
  TimeEachCall(state, [&] { api.Track(Actions::LoginSelected, properties); });
  state.SetLabel("6 caller properties + 4 merged, context plugin, queue on disk");
}
BENCHMARK(BM_FacadeTrack)
    ->ArgName("pause_us")
    ->Arg(0)
    ->Arg(50)
    ->Iterations(20'000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The client alone, handed the merged object the facade would hand it.
void BM_ClientTrack(benchmark::State& state) {
  AppRig rig(collector->BatchUrl(), FreshFolder("client"), 20);
  DurableAnalyticsClient& client = rig.client();
  const JsonObject properties = MergedProperties();
  TimeEachCall(state, [&] { client.Track("Login Selected", properties); });
  state.SetLabel("10 properties, context plugin, queue on disk");
}
BENCHMARK(BM_ClientTrack)
    ->ArgName("pause_us")
    ->Arg(0)
    ->Arg(50)
    ->Iterations(20'000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The anchor for the two above: the same event's text built and appended to a file with one
// write(), the least a durable queue can do per event.
void BM_TrackFloor(benchmark::State& state) {
  AppRig rig(collector->BatchUrl(), FreshFolder("floor"), 20);
  const AnalyticsEvent event = EventAtTheDestination(rig);

  const auto file = FreshFolder("floor-file") / "events.log";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  const backends::EventStamp stamp{"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0",
                                   "2026-12-23T18:46:52.123Z", rig.client().AnonymousId(), ""};
  TimeEachCall(state, [&] {
    const std::string text = backends::WireEvent(event, stamp);
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write failed");
    }
  });
  ::close(fd);
  state.SetLabel("anchor: the event's text built and appended with one write()");
}
BENCHMARK(BM_TrackFloor)
    ->ArgName("pause_us")
    ->Arg(0)
    ->Arg(50)
    ->Iterations(20'000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

std::int64_t HeldAfterWaiting(int count) {
  const auto reply = testing_http::Get(
      collector->Port(), "/v1/events?limit=1&timeoutMs=60000&waitFor=" + std::to_string(count));
  if (reply.failed || reply.status != 200) throw std::runtime_error("no answer from the collector");
  return ParseJson(reply.body).Find("counts")->Find("events")->AsInteger();
}

void ClearCollector() {
  if (testing_http::Post(collector->Port(), "/control/clear", "").status != 200) {
    throw std::runtime_error("the collector did not clear");
  }
}

// From the first of 10,000 Track calls until the collector holds the last of them.
void BM_Deliver10000(benchmark::State& state) {
  const int flushAt = static_cast<int>(state.range(0));
  const JsonObject properties = MergedProperties();
  std::optional<AppRig> rig;
  for (auto _ : state) {
    state.PauseTiming();
    rig.reset();
    ClearCollector();
    rig.emplace(collector->BatchUrl(), FreshFolder("deliver"), flushAt);
    DurableAnalyticsClient& client = rig->client();
    state.ResumeTiming();
    for (int n = 0; n < kDeliveredEvents; ++n) client.Track("Login Selected", properties);
    const auto held = HeldAfterWaiting(kDeliveredEvents);
    state.PauseTiming();
    if (held != kDeliveredEvents) {
      state.SkipWithError("the collector did not get every event");
      break;
    }
    state.ResumeTiming();
  }
  rig.reset();
  state.SetItemsProcessed(state.iterations() * kDeliveredEvents);
  state.SetLabel("10,000 events of 10 properties, flushAt " + std::to_string(flushAt));
}
BENCHMARK(BM_Deliver10000)
    ->Arg(1)
    ->Arg(20)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The anchor: the same 10,000 events' texts posted straight to the collector, 100 to a batch,
// one request after the other, with no client and no queue.
void BM_PostDirect10000(benchmark::State& state) {
  // The client that gives the event its context uploads nowhere: only the posts below count.
  AppRig rig("http://127.0.0.1:1/v1/batch", FreshFolder("direct"), 20);
  const AnalyticsEvent event = EventAtTheDestination(rig);
  std::vector<std::string> batch;
  backends::CurlHttp http;
  backends::OpenSslCrypto crypto;
  const std::string user = std::string(kWriteKey) + ":";
  const std::string authorization =
      "Basic " + crypto.Base64Encode(
                     std::span(reinterpret_cast<const std::uint8_t*>(user.data()), user.size()));
  for (auto _ : state) {
    state.PauseTiming();
    ClearCollector();
    state.ResumeTiming();
    for (int n = 0; n < kDeliveredEvents; n += 100) {
      batch.clear();
      for (int i = 0; i < 100; ++i) {
        batch.push_back(backends::WireEvent(
            event, {backends::RandomUuid(crypto), "2026-12-23T18:46:52.123Z", "anon", ""}));
      }
      auto request = http.Send({.method = "POST",
                                .url = collector->BatchUrl(),
                                .body = backends::BatchBody(batch, "2026-12-23T18:46:52.123Z"),
                                .contentType = "application/json",
                                .headers = {{"Authorization", authorization}},
                                .timeoutSeconds = 15});
      while (!request->IsDone()) std::this_thread::sleep_for(std::chrono::microseconds(20));
      if (request->responseCode() != 200) {
        state.SkipWithError("the collector refused a batch");
        return;
      }
    }
    const auto held = HeldAfterWaiting(kDeliveredEvents);
    if (held < kDeliveredEvents) state.SkipWithError("the collector did not get every event");
  }
  state.SetItemsProcessed(state.iterations() * kDeliveredEvents);
  state.SetLabel("anchor: the same events posted directly, 100 to a batch");
}
BENCHMARK(BM_PostDirect10000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Bytes of the queue's files per event while the service is out of reach, beside the length
// of the event's JSON text.
void BM_QueueBytesPerEvent(benchmark::State& state) {
  constexpr int kQueued = 2'000;
  double perEvent = 0;
  double textPerEvent = 0;
  std::optional<AppRig> rig;
  for (auto _ : state) {
    state.PauseTiming();
    // A loopback port that nobody listens on: every upload fails and the events stay queued.
    rig.emplace("http://127.0.0.1:1/v1/batch", FreshFolder("queue"), 20);
    struct Measure : AnalyticsPlugin {
      explicit Measure(std::string anonymousId) : stamp{"", "", std::move(anonymousId), ""} {}
      PluginStage Stage() const override { return PluginStage::Destination; }
      AnalyticsEvent* Execute(AnalyticsEvent& event) override {
        bytes += backends::WireEvent(event, stamp).size();
        return &event;
      }
      backends::EventStamp stamp;
      std::size_t bytes = 0;
    };
    auto measure = std::make_unique<Measure>(rig->client().AnonymousId());
    // The stamp's message id and time as long as the client's own.
    measure->stamp.messageId = std::string(36, 'x');
    measure->stamp.timestamp = std::string(24, 't');
    Measure& text = *measure;
    rig->client().Add(std::move(measure));
    const JsonObject properties = MergedProperties();
    state.ResumeTiming();
    for (int n = 0; n < kQueued; ++n) rig->client().Track("Login Selected", properties);
    state.PauseTiming();
    if (rig->client().QueuedEvents() != kQueued) state.SkipWithError("events left the queue");
    perEvent = static_cast<double>(rig->client().QueueBytesOnDisk()) / kQueued;
    textPerEvent = static_cast<double>(text.bytes) / kQueued;
    state.ResumeTiming();
  }
  state.counters["disk_bytes_per_event"] = perEvent;
  state.counters["json_bytes_per_event"] = textPerEvent;
  state.SetLabel("2,000 events of 10 properties queued; anchor: the event's JSON text");
}
BENCHMARK(BM_QueueBytesPerEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

// The process's resident memory now, from /proc/self/statm.
double ResidentMiB() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  long pages = 0;
  long resident = 0;
  const bool read = std::fscanf(statm, "%ld %ld", &pages, &resident) == 2;
  std::fclose(statm);
  return read ? static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
                    (1024.0 * 1024.0)
              : 0;
}

// 12,000 events of 30 KB each while no service answers: the most the queue's files and the
// process's memory reach, sampled every 100 events. Run it in a process of its own
// (--benchmark_filter=CollectorDown) for a resident size that earlier benchmarks do not blur.
void BM_CollectorDown12000x30KB(benchmark::State& state) {
  constexpr int kEvents = 12'000;
  double diskPeak = 0;
  double residentPeak = 0;
  double residentBefore = 0;
  std::optional<AppRig> rig;
  for (auto _ : state) {
    state.PauseTiming();
    JsonObject properties = MergedProperties();
    properties.Add("filler", std::string(30'000, 'f'));
    residentBefore = ResidentMiB();
    rig.emplace("http://127.0.0.1:1/v1/batch", FreshFolder("down"), 20);
    state.ResumeTiming();
    for (int n = 0; n < kEvents; ++n) {
      rig->client().Track("Login Selected", properties);
      if (n % 100 == 99) {
        state.PauseTiming();
        diskPeak = std::max(diskPeak, static_cast<double>(rig->client().QueueBytesOnDisk()));
        residentPeak = std::max(residentPeak, ResidentMiB());
        state.ResumeTiming();
      }
    }
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
  state.counters["disk_peak_MB"] = diskPeak / 1e6;
  state.counters["rss_peak_MiB"] = residentPeak;
  state.counters["rss_before_MiB"] = residentBefore;
  state.SetLabel("12,000 events of 30 KB, no service; anchor: 360 MB of event text");
}
BENCHMARK(BM_CollectorDown12000x30KB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testing_analytics::CollectorProcess running(kWriteKey);
  collector = &running;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  collector = nullptr;
  // The queues the benchmarks left; a queue of the service's outage can be hundreds of MB.
  std::error_code error;
  for (const auto& item :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
    if (item.path().filename().string().starts_with(FolderPrefix())) {
      std::filesystem::remove_all(item.path(), error);
    }
  }
  return 0;
}
