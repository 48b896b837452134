// The analytics queue on disks that fail it: full, out of inodes, read-only. Each disk is a
// small tmpfs mounted in a mount namespace of this process's own, entered before any thread
// starts; where none can be made (not root), the tests skip and say why.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/collector_process.h"
#include "analytics/facade_scene.h"
#include "analytics/keeping_factory.h"
#include "analytics/segment_api.h"
#include "backends/analytics/durable_analytics_client.h"
#include "backends/analytics/event_journal.h"
#include "backends/curl/curl_http.h"
#include "backends/desktop/system_clocks.h"
#include "backends/openssl/openssl_crypto.h"
#include "config/configuration.h"
#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "fakes/fixed_app_info.h"
#include "fakes/fixed_culture.h"

namespace quillfen {
namespace {

using backends::DurableAnalyticsClient;
using backends::EventJournal;
using backends::JournalLimits;
using std::chrono::milliseconds;
using testing_analytics::CollectorProcess;
using testing_analytics::Eventually;
using testing_analytics::HeldNumbers;
using testing_analytics::KeepingFactory;
using testing_analytics::Range;

constexpr const char* kWriteKey = "disk-test-key";

// Entered while the process is one thread, so that every thread it starts later shares it and
// the mounts go with the process.
struct PrivateMounts {
  PrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
      why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("making the mounts private: ") + std::strerror(errno);
    } else {
      ready = true;
    }
  }
  bool ready = false;
  std::string why;
};
const PrivateMounts privateMounts;

// A tmpfs of its own, on a fresh folder, gone with the object.
class SmallDisk {
 public:
  explicit SmallDisk(std::string options) : options_(std::move(options)) {
    static int counter = 0;
    path = std::filesystem::temp_directory_path() /
           ("analytics-disk-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(path);
    if (!privateMounts.ready) {
      why = privateMounts.why;
    } else if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options_.c_str()) != 0) {
      why = std::string("mount -t tmpfs: ") + std::strerror(errno);
    } else {
      mounted = true;
    }
  }
  ~SmallDisk() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  std::string SkipReason() const {
    return "needs a small tmpfs in a mount namespace of its own (root): " + why;
  }
  bool RemountReadOnly() const {
    return ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, options_.c_str()) == 0;
  }
  // Takes every byte left but `spare` into a file of its own.
  void FillBytes(off_t spare) {
    const int fd = ::open((path / "ballast").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'b');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
    ASSERT_EQ(::ftruncate(fd, std::max<off_t>(size - spare, 0)), 0);
    ::close(fd);
  }
  // Takes every inode left into empty files; gives `back` of them back when asked.
  void FillInodes() {
    for (int i = 0;; ++i) {
      const auto file = path / ("inode-" + std::to_string(i));
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) break;
      ::close(fd);
      inodes_.push_back(file);
    }
  }
  void FreeInodes(std::size_t back) {
    for (std::size_t i = 0; i < back && !inodes_.empty(); ++i) {
      std::filesystem::remove(inodes_.back());
      inodes_.pop_back();
    }
  }

  std::filesystem::path path;
  bool mounted = false;
  std::string why;

 private:
  std::string options_;
  std::vector<std::filesystem::path> inodes_;
};

std::string Event(int n, std::size_t padding = 150) {
  return "{\"type\":\"track\",\"n\":" + std::to_string(n) + ",\"pad\":\"" +
         std::string(padding, 'p') + "\"}";
}

std::vector<std::string> Events(int from, int to, std::size_t padding = 150) {
  std::vector<std::string> events;
  for (int n = from; n < to; ++n) events.push_back(Event(n, padding));
  return events;
}

std::vector<std::string> All(EventJournal& journal) {
  return journal.Peek(1'000'000, 1'000'000'000).events;
}

std::size_t FilesIn(const std::filesystem::path& folder) {
  std::size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    files += item.is_regular_file() ? 1 : 0;
  }
  return files;
}

// The number in "...; N events were kept in memory only meanwhile".
int KeptInMemory(const fakes::CapturingLog& log) {
  static const std::regex kLine(R"((\d+) events were kept in memory only meanwhile)");
  for (const auto& line : log.Lines()) {
    std::smatch match;
    if (std::regex_search(line.message, match, kLine)) return std::stoi(match[1].str());
  }
  return -1;
}

const std::string kFullLine =
    "The analytics queue cannot be written (No space left on device): new events are kept in "
    "memory only until it can";

TEST(AnalyticsQueueOnAFailingDisk, ARollOverWithoutInodesKeepsTheEventSaysSoOnceAndMakesNoFile) {
  SmallDisk disk("size=4m,nr_inodes=64");
  if (!disk.mounted) GTEST_SKIP() << disk.SkipReason();
  const auto folder = disk.path / "analytics";
  const JournalLimits limits{.maxEvents = 35, .segmentBytes = 2048};
  fakes::CapturingLog log;
  int kept = -1;
  {
    EventJournal journal(folder, log, limits);
    for (int n = 0; n < 3; ++n) journal.Append(Event(n));
    disk.FillInodes();
    const std::size_t files = FilesIn(folder);
    // A segment takes about eleven of these; the roll-over after it fails, and every later one.
    for (int n = 3; n < 40; ++n) journal.Append(Event(n));
    EXPECT_EQ(FilesIn(folder), files);
    // Kept in memory, and the bound dropped only what it had to.
    EXPECT_EQ(All(journal), Events(5, 40));
    EXPECT_EQ(journal.TakeDroppedCount(), 5u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].message, kFullLine);

    disk.FreeInodes(1);
    journal.Append(Event(40));  // the bound drops one more
    ASSERT_EQ(log.Lines().size(), 2u);
    kept = KeptInMemory(log);
    EXPECT_GT(kept, 0) << log.Lines()[1].message;
  }
  // What reached the disk reads back whole: the events before the failing roll-over, except
  // those the bound dropped and said so, and the one after. (The last drop was not told yet,
  // so its event is back.)
  fakes::CapturingLog again;
  EventJournal journal(folder, again, limits);
  std::vector<std::string> expected = Events(5, 40 - kept);
  expected.push_back(Event(40));
  EXPECT_EQ(All(journal), expected);
  EXPECT_EQ(again.Lines(), std::vector<fakes::LogLine>{});
}

TEST(AnalyticsQueueOnAFailingDisk, AWriteCutShortIsCutBackAndDeliveredSegmentsGoOnAFullDisk) {
  SmallDisk disk("size=1m");
  if (!disk.mounted) GTEST_SKIP() << disk.SkipReason();
  const auto folder = disk.path / "analytics";
  const JournalLimits limits{.segmentBytes = 16 * 1024};
  constexpr std::size_t kPadding = 3000;
  fakes::CapturingLog log;
  int stored = 0;
  {
    EventJournal journal(folder, log, limits);
    for (; stored < 20; ++stored) journal.Append(Event(stored, kPadding));
    // Room for part of the next record only: the write is cut short by the disk.
    disk.FillBytes(1000);
    for (int n = 20; n < 30; ++n) journal.Append(Event(n, kPadding));
    EXPECT_EQ(All(journal), Events(0, 30, kPadding));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].message, kFullLine);

    // Delivered while the disk is full: the segments go, and the head is kept in place.
    journal.RemoveThrough(journal.Peek(1000, 1'000'000'000).lastSequence);
    journal.Append(Event(30, kPadding));
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(KeptInMemory(log), 10);
    journal.Append(Event(31, kPadding));
  }
  // Nothing torn behind the last good record, and nothing delivered comes back.
  fakes::CapturingLog again;
  EventJournal journal(folder, again, limits);
  EXPECT_EQ(All(journal), Events(30, 32, kPadding));
  EXPECT_EQ(again.Lines(), std::vector<fakes::LogLine>{});
}

struct FacadeOnDisk {
  FacadeOnDisk(const std::string& endpoint, const std::filesystem::path& dataFolder)
      : durable({.endpoint = endpoint,
                 .backoff = {.base = milliseconds(20), .max = milliseconds(200)},
                 .requestTimeoutSeconds = 5},
                http, crypto, log, {wall, monotonic}),
        factory(durable) {
    appInfo.application.persistentDataPath = dataFolder.string();
    appConfig.segmentApiConfig = {
        .eventSource = "disk-test", .writeKey = kWriteKey, .flushAt = 1, .flushInterval = 1};
    testing_analytics::LoadFacadeScene(engine, clock, appConfig, factory, appInfo, log, culture,
                                       {"com.quillfen.disk", "Disk Test"});
  }
  void TrackNumbered(int from, int to, std::size_t padding = 0) {
    for (int n = from; n < to; ++n) {
      JsonObject properties;
      properties.Add("n", n);
      if (padding > 0) properties.Add("pad", std::string(padding, 'p'));
      SegmentAPI::Instance()->Track(Actions::GameCompleted, properties);
    }
  }

  fakes::CapturingLog log;
  backends::SystemWallClock wall;
  backends::SteadyMonotonicClock monotonic;
  backends::CurlHttp http;
  backends::OpenSslCrypto crypto;
  backends::DurableAnalyticsClientFactory durable;
  KeepingFactory factory;
  fakes::FixedAppInfo appInfo;
  fakes::FixedCulture culture;
  DemoAppConfig appConfig;
  ManualClock clock;
  Engine engine{clock, log};  // last: torn down first, with the facade and its client
};

TEST(AnalyticsQueueOnAFailingDisk, AFullDiskIsOneEpisodeInTheLogAndRecoversOnceTheEventsAreSent) {
  SmallDisk disk("size=256k");
  if (!disk.mounted) GTEST_SKIP() << disk.SkipReason();
  CollectorProcess collector(kWriteKey);
  collector.Stop();
  {
    FacadeOnDisk app(collector.BatchUrl(), disk.path);
    // About 600 KB of events for a disk of 256 KB, while the service is away.
    app.TrackNumbered(0, 300, 2000);
    const auto messages = [&app](LogLevel level) { return app.log.Messages(level); };
    EXPECT_EQ(messages(LogLevel::Error), std::vector<std::string>{});
    std::size_t fullLines = 0;
    for (const auto& line : messages(LogLevel::Warning)) {
      fullLines += line.find("The analytics queue cannot be written") != std::string::npos;
    }
    EXPECT_EQ(fullLines, 1u);
    EXPECT_LE(FilesIn(DurableAnalyticsClient::QueueFolder(disk.path.string())), 4u);

    collector.Restart();
    EXPECT_EQ(HeldNumbers(collector.Events(300)), Range(0, 300));
    // The sent segments made room: new events are on disk again, and the log says so.
    ASSERT_NE(app.factory.last, nullptr);
    ASSERT_TRUE(Eventually([&app] { return app.factory.last->QueuedEvents() == 0; }));
    app.TrackNumbered(300, 305, 2000);
    EXPECT_TRUE(app.log.Contains("The analytics queue is written to disk again"));
    EXPECT_EQ(HeldNumbers(collector.Events(305)), Range(0, 305));
  }
  // The next start sends nothing twice.
  {
    FacadeOnDisk app(collector.BatchUrl(), disk.path);
    app.TrackNumbered(305, 306);
    EXPECT_EQ(HeldNumbers(collector.Events(306)), Range(0, 306));
  }
  EXPECT_EQ(collector.Count("duplicates"), 0);
}

TEST(AnalyticsQueueOnAFailingDisk, AReadOnlyDataFolderLeavesAnalyticsOnWithAQueueInMemory) {
  SmallDisk disk("size=1m");
  if (!disk.mounted) GTEST_SKIP() << disk.SkipReason();
  ASSERT_TRUE(disk.RemountReadOnly()) << std::strerror(errno);
  CollectorProcess collector(kWriteKey);
  FacadeOnDisk app(collector.BatchUrl(), disk.path);
  app.TrackNumbered(0, 3);
  EXPECT_EQ(HeldNumbers(collector.Events(3)), Range(0, 3));
  std::vector<std::string> memoryOnly;
  for (const auto& line : app.log.Lines()) {
    EXPECT_EQ(line.message.find("Analytics disabled"), std::string::npos) << line.message;
    EXPECT_NE(line.level, LogLevel::Error) << line.message;
    if (line.message.find("kept in memory only") != std::string::npos) {
      memoryOnly.push_back(line.message);
    }
  }
  ASSERT_EQ(memoryOnly.size(), 1u);
  EXPECT_NE(memoryOnly[0].find("cannot be made (Read-only file system)"), std::string::npos)
      << memoryOnly[0];
}

}  // namespace
}  // namespace quillfen
