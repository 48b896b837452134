#pragma once
// The analytics client: every call becomes an event with its own message id and time, goes
// through the plugin stages and is appended to a durable queue in the storage folder before
// the call returns; one worker uploads the queue in batches, retrying with back-off.
//   DurableAnalyticsClientFactory factory({.endpoint = url}, http, crypto, log, wall, monotonic);
//   auto client = factory.Create({.writeKey = key, .storageDirectory = dataFolder});

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "backends/analytics/event_journal.h"
#include "backends/analytics/upload_policy.h"
#include "backends/analytics/wire_format.h"
#include "platform/analytics_client.h"
#include "platform/clocks.h"
#include "platform/crypto.h"
#include "platform/http_request.h"
#include "platform/log.h"

namespace quillfen::backends {

// What the deployment gives every client it creates.
struct AnalyticsClientOptions {
  // The batch address used when the configuration names no API host.
  std::string endpoint;
  // The queue's bounds, on disk and in memory alike; the oldest events make room.
  std::size_t maxQueuedEvents = 10'000;
  std::size_t maxQueuedBytes = 4 * 1024 * 1024;
  std::size_t maxBatchBytes = 500 * 1000;
  std::size_t maxEventBytes = 32 * 1024;
  BackoffSettings backoff{};
  // The wait between attempts while the service refuses the write key.
  std::chrono::milliseconds authRetryDelay{5 * 60 * 1000};
  // How long the destructor may spend uploading what is queued.
  std::chrono::milliseconds quitFlushBound{2000};
  int requestTimeoutSeconds = 15;
};

// The clocks a client reads: the wall clock stamps events and batches and reads a dated
// Retry-After; the monotonic clock times the flush interval, the back-off and the quit.
struct AnalyticsClocks {
  const WallClock& wall;
  const MonotonicClock& monotonic;
};

class DurableAnalyticsClient : public AnalyticsClient {
 public:
  // A storage folder that cannot be used, or that another client holds, leaves the queue in
  // memory only for the client's life, said once in the log.
  DurableAnalyticsClient(AnalyticsClientConfiguration configuration, AnalyticsClientOptions options,
                         HttpRequestFacility& http, Crypto& crypto, Log& log,
                         AnalyticsClocks clocks);
  // Uploads what it can within quitFlushBound; the rest stays queued for the next start.
  ~DurableAnalyticsClient() override;
  DurableAnalyticsClient(const DurableAnalyticsClient&) = delete;
  DurableAnalyticsClient& operator=(const DurableAnalyticsClient&) = delete;

  void Track(std::string event, JsonObject properties) override;
  void Screen(std::string title, std::string category, JsonObject properties) override;
  void Identify(std::string userId, JsonObject traits) override;
  void Group(std::string groupId, JsonObject traits) override;
  void Add(std::unique_ptr<AnalyticsPlugin> plugin) override;

  const std::string& AnonymousId() const { return anonymousId_; }
  std::size_t QueuedEvents() const { return journal_.Size(); }
  std::uintmax_t QueueBytesOnDisk() const { return journal_.BytesOnDisk(); }
  // The folder that holds the queue and the identity file.
  static std::filesystem::path QueueFolder(const std::string& storageDirectory);

 private:
  struct Attempt;
  void Process(AnalyticsEvent event);
  void SaveIdentity();
  void WakeUploader();
  void RunUploader();
  Attempt Upload(const JournalBatch& batch, std::unique_lock<std::mutex>& lock);
  void Settle(const Attempt& attempt, const JournalBatch& batch,
              std::unique_lock<std::mutex>& lock);

  // Set at construction, then read only.
  const AnalyticsClientConfiguration configuration_;
  const AnalyticsClientOptions options_;
  const std::string endpoint_;
  const std::string authorization_;  // holds the write key: never logged
  const std::filesystem::path folder_;
  HttpRequestFacility& http_;
  Crypto& crypto_;
  Log& log_;
  const AnalyticsClocks clocks_;
  EventJournal journal_;

  // The caller's thread only.
  UuidSource messageIds_;
  std::string anonymousId_;
  std::string userId_;
  AnalyticsPluginStages stages_;

  // Asked for at the quit, after quitDeadline_ is set: it ends the wait for an answer.
  std::stop_source stop_;
  // The uploader's state, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point quitDeadline_{};
  std::chrono::steady_clock::time_point retryAt_{};
  bool retryPending_ = false;
  int failures_ = 0;
  std::size_t batchCountLimit_;
  bool authErrorLogged_ = false;
  std::mt19937_64 jitter_;
  std::thread uploader_;  // last: starts after, and is joined before, what it uses
};

class DurableAnalyticsClientFactory : public AnalyticsClientFactory {
 public:
  DurableAnalyticsClientFactory(AnalyticsClientOptions options, HttpRequestFacility& http,
                                Crypto& crypto, Log& log, AnalyticsClocks clocks)
      : options_(std::move(options)), http_(http), crypto_(crypto), log_(log), clocks_(clocks) {}
  std::unique_ptr<AnalyticsClient> Create(AnalyticsClientConfiguration configuration) override;

 private:
  AnalyticsClientOptions options_;
  HttpRequestFacility& http_;
  Crypto& crypto_;
  Log& log_;
  AnalyticsClocks clocks_;
};

}  // namespace quillfen::backends
