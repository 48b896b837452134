/*
 * Queues analytics events in a journal and uploads them in batches from a thread of its own. A
 * caller's event is stamped, passed through the plugin stages, turned into wire text and appended;
 * the network work is left to the uploader. The uploader peeks at a batch, sends it without
 * holding the lock, and removes it only once the service has taken it or refused it for good, so a
 * failed attempt loses nothing. mutex_ and wake_ carry the stop flag, the quit deadline and the
 * wake-ups between the threads. The destructor sets the first two, interrupts the waits and joins.
 */
#include "backends/analytics/durable_analytics_client.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "backends/analytics/small_files.h"
#include "platform/thread_name.h"

namespace quillfen::backends {
namespace {

constexpr const char* kIdentityFile = "identity.json";
constexpr std::size_t kMaxIdentityBytes = 4096;
constexpr std::size_t kMaxLoggedTextBytes = 200;

const JsonObject& LibraryContext() {
  static const JsonObject library = [] {
    JsonObject members;
    members.Add("name", "quillfen-analytics");
    members.Add("version", "1.0.0");
    return members;
  }();
  return library;
}

// A bare host gets https in front, one with a scheme keeps its own, and both get the batch path,
// which brings its own slash. Without a host the options' endpoint is used as it stands.
std::string EndpointFor(const AnalyticsClientConfiguration& configuration,
                        const AnalyticsClientOptions& options) {
  if (configuration.apiHost.empty()) return options.endpoint;
  const std::string base = configuration.apiHost.find("://") == std::string::npos
                               ? "https://" + configuration.apiHost
                               : configuration.apiHost;
  return base + "/v1/batch";
}

std::string AuthorizationFor(const std::string& writeKey, Crypto& crypto) {
  const std::string user = writeKey + ":";  // the write key is the user, the password empty
  return "Basic " + crypto.Base64Encode(
                        std::span(reinterpret_cast<const std::uint8_t*>(user.data()), user.size()));
}

// Joins eight random bytes with the first as the highest: 0x01 then 0x02 gives 0x0102 after two
// rounds. The seed serves only the jitter of the retry delays.
std::uint64_t SeedFrom(Crypto& crypto) {
  const Bytes bytes = crypto.SecureRandomBytes(8);
  std::uint64_t seed = 0;
  for (std::uint8_t b : bytes) seed = (seed << 8) | b;
  return seed;
}

JournalLimits JournalLimitsFor(const AnalyticsClientOptions& options) {
  // The floor of 1024 bytes holds for the journal alone; Process still measures events against
  // maxEventBytes as given.
  const std::size_t maxRecordBytes = std::max<std::size_t>(options.maxEventBytes, 1024);
  // The largest event always fits; segments are small beside the bound, so that what the
  // oldest segment still holds of delivered or dropped events adds little to the disk's share.
  const std::size_t maxBytes = std::max(options.maxQueuedBytes, maxRecordBytes + 64);
  // A maxBytes of 4 MiB gives segments of 512 KiB. 256 KiB would give 32 KiB, which is raised to
  // 64 KiB, and 16 MiB would give 2 MiB, which is cut to 1 MiB.
  return {.maxEvents = std::max<std::size_t>(options.maxQueuedEvents, 1),
          .maxBytes = maxBytes,
          .segmentBytes = std::clamp<std::size_t>(maxBytes / 8, 64 * 1024, 1024 * 1024),
          .maxRecordBytes = maxRecordBytes};
}

}  // namespace

// The outcome of one upload, filled by Upload and acted on by Settle. The defaults describe a
// request that could not be sent: Retry with code 0, which makes Settle name the error text
// instead of an HTTP status. When abandoned is set, the rest is ignored and the batch stays
// queued.
struct DurableAnalyticsClient::Attempt {
  UploadVerdict verdict = UploadVerdict::Retry;
  std::int64_t code = 0;
  std::string error;
  std::optional<std::chrono::milliseconds> retryAfter;
  bool abandoned = false;
};

std::filesystem::path DurableAnalyticsClient::QueueFolder(const std::string& storageDirectory) {
  return std::filesystem::path(storageDirectory) / "analytics";
}

// Members are initialised in the order of their declaration, and several read others: endpoint_,
// authorization_ and folder_ need configuration_, and journal_ needs folder_ and options_. The
// declarations must keep that order.
DurableAnalyticsClient::DurableAnalyticsClient(AnalyticsClientConfiguration configuration,
                                               AnalyticsClientOptions options,
                                               HttpRequestFacility& http, Crypto& crypto, Log& log,
                                               AnalyticsClocks clocks)
    : configuration_(std::move(configuration)),
      options_(std::move(options)),
      endpoint_(EndpointFor(configuration_, options_)),
      authorization_(AuthorizationFor(configuration_.writeKey, crypto)),
      folder_(QueueFolder(configuration_.storageDirectory)),
      http_(http),
      crypto_(crypto),
      log_(log),
      clocks_(clocks),
      journal_(folder_, log_, JournalLimitsFor(options_)),
      messageIds_(crypto),
      stages_(log),
      batchCountLimit_(std::numeric_limits<std::size_t>::max()),
      jitter_(SeedFrom(crypto)) {
  if (auto text = ReadFileUpTo(folder_ / kIdentityFile, kMaxIdentityBytes)) {
    try {
      const JsonValue identity = ParseJson(*text);
      if (const JsonValue* id = identity.Find("anonymousId"); id && id->IsString()) {
        anonymousId_ = id->AsString();
      }
      if (const JsonValue* id = identity.Find("userId"); id && id->IsString()) {
        userId_ = id->AsString();
      }
    } catch (const JsonError&) {
      log_.Warning("The analytics identity file is damaged; a new anonymous id is drawn");
    }
  }
  // Reached with an empty id when the file was absent, did not parse or held no such string. A
  // user id that was read is written back beside the new anonymous one.
  if (anonymousId_.empty()) {
    anonymousId_ = RandomUuid(crypto_);
    SaveIdentity();
  }
  // Started last, because RunUploader uses the other members at once.
  uploader_ = std::thread([this] {
    NameThisThread("analytics-send");
    RunUploader();
  });
}

DurableAnalyticsClient::~DurableAnalyticsClient() {
  {
    std::lock_guard lock(mutex_);
    // Flag and deadline are set under one lock, so the uploader never sees the stop without its
    // deadline.
    stopping_ = true;
    quitDeadline_ = clocks_.monotonic.Now() + options_.quitFlushBound;
  }
  // The uploader may be waiting in either of two places: the stop request ends the wait for an
  // answer in Upload, the notification ends the sleep in RunUploader.
  stop_.request_stop();
  wake_.notify_all();
  uploader_.join();
}

void DurableAnalyticsClient::Track(std::string event, JsonObject properties) {
  Process(TrackEvent(std::move(event), std::move(properties)));
}

void DurableAnalyticsClient::Screen(std::string title, std::string category,
                                    JsonObject properties) {
  Process(ScreenEvent(std::move(title), std::move(category), std::move(properties)));
}

void DurableAnalyticsClient::Identify(std::string userId, JsonObject traits) {
  Process(IdentifyEvent(std::move(userId), std::move(traits)));
}

void DurableAnalyticsClient::Group(std::string groupId, JsonObject traits) {
  Process(GroupEvent(std::move(groupId), std::move(traits)));
}

void DurableAnalyticsClient::Add(std::unique_ptr<AnalyticsPlugin> plugin) {
  stages_.Add(std::move(plugin));
}

void DurableAnalyticsClient::SaveIdentity() {
  // A folder the queue could not take is not this client's to write; its line said so.
  if (!journal_.OnDisk()) return;
  JsonObject identity;
  identity.Add("anonymousId", anonymousId_);
  if (!userId_.empty()) identity.Add("userId", userId_);
  if (!ReplaceFile(folder_ / kIdentityFile, identity.ToJson())) {
    log_.Warning("The analytics identity could not be stored; it holds for this run only");
  }
}

void DurableAnalyticsClient::Process(AnalyticsEvent event) {
  // The id and the time are the call's, whatever the stages do and however often the upload
  // is retried.
  EventStamp stamp{messageIds_.Next(), IsoUtcMillis(clocks_.wall.Now()), anonymousId_, userId_};
  // The stamp was made with the old user, so it is corrected here and the Identify event carries
  // the new id itself. Repeating the same id writes no file.
  if (event.type == AnalyticsEventType::Identify && event.userId != userId_) {
    userId_ = event.userId;
    stamp.userId = userId_;
    SaveIdentity();
  }
  event.context.Add("library", LibraryContext());

  AnalyticsEvent* current = &event;
  // A stage that returns false ends the event's way. Stopped here or in Enrichment it never
  // reaches the journal; stopped in Destination it has already been queued.
  if (!stages_.Run(PluginStage::Before, current)) return;
  if (!stages_.Run(PluginStage::Enrichment, current)) return;
  // The built-in destination is the first of its stage: it was added with the client.
  if (configuration_.autoAddDestination == ShouldAddDestination::Yes) {
    std::string wire = WireEvent(*current, stamp);
    // Measured on the finished wire text, since the stages may have changed the event; exactly
    // maxEventBytes still passes.
    if (wire.size() > options_.maxEventBytes) {
      log_.Warning("Analytics event \"" + LogValue(current->name, kMaxLoggedTextBytes) +
                   "\" dropped: its " + std::to_string(wire.size()) + " bytes are more than the " +
                   std::to_string(options_.maxEventBytes) + " an event may have");
    } else {
      journal_.Append(std::move(wire));
      WakeUploader();
    }
  }
  if (!stages_.Run(PluginStage::Destination, current)) return;
  stages_.Run(PluginStage::After, current);
}

void DurableAnalyticsClient::WakeUploader() {
  // With flushAt 20, a queue of 1 wakes the uploader to time the flush and a queue of 20 wakes it
  // to send; at 2 to 19 and from 21 on nobody is woken.
  const std::size_t queued = journal_.Size();
  const auto flushAt = static_cast<std::size_t>(std::max(configuration_.flushAt, 1));
  // An empty queue leaves the uploader asleep until woken; the flushAt-th event starts an
  // upload. Otherwise the uploader is busy, backing off or waiting for the flush interval,
  // and looks at the queue again by itself.
  if (queued != 1 && queued != flushAt) return;
  // Taken and let go, so that the uploader is either before its check (and sees the event)
  // or already waiting (and is woken): the wake-up cannot fall between the two.
  { std::lock_guard lock(mutex_); }
  wake_.notify_one();
}

// Each turn works out afresh whether to leave, sleep or send one batch, so an early or spurious
// wake-up only costs another look at the queue.
void DurableAnalyticsClient::RunUploader() {
  // Must match the value in WakeUploader, or the wake-up would come at a different count from the
  // one that makes an upload due.
  const auto flushAt = static_cast<std::size_t>(std::max(configuration_.flushAt, 1));
  const auto interval = std::chrono::seconds(std::max(configuration_.flushInterval, 1));
  auto nextFlush = clocks_.monotonic.Now() + interval;
  for (;;) {
    if (const std::size_t dropped = journal_.TakeDroppedCount()) {
      log_.Warning("The analytics queue is full (" + std::to_string(options_.maxQueuedEvents) +
                   " events or " + std::to_string(options_.maxQueuedBytes) +
                   " bytes): dropped the " + std::to_string(dropped) + " oldest");
    }
    std::unique_lock lock(mutex_);
    const std::size_t queued = journal_.Size();
    const auto now = clocks_.monotonic.Now();
    // When stopping, the thread leaves once the queue is empty, the deadline has passed or the
    // next retry would fall after it: with 2 s left and a retry due in 5 s it goes at once. Events
    // not sent stay in the journal.
    if (stopping_ &&
        (queued == 0 || now >= quitDeadline_ || (retryPending_ && retryAt_ > quitDeadline_))) {
      return;
    }
    bool due = queued > 0 && (stopping_ || retryPending_ || queued >= flushAt || now >= nextFlush);
    auto wakeAt = queued > 0 ? nextFlush : now + std::chrono::hours(24);
    // Back-off outranks every reason to send, a full queue and a quit included.
    if (due && now < retryAt_) {
      due = false;
      wakeAt = retryAt_;
    } else if (retryPending_) {
      wakeAt = std::min(wakeAt, retryAt_);
    }
    if (stopping_) wakeAt = std::min(wakeAt, quitDeadline_);
    if (!due) {
      wake_.wait_until(lock, wakeAt);
      continue;
    }
    // Peek leaves the events in the journal until the answer is settled. The envelope's share is
    // taken off first, so that the whole body keeps to maxBatchBytes.
    const JournalBatch batch =
        journal_.Peek(batchCountLimit_, options_.maxBatchBytes - kBatchEnvelopeBytes);
    if (batch.events.empty()) {
      // Nothing of it could be read back; the journal has said so.
      lock.unlock();
      // Without this removal the loop would peek at the same unreadable records for ever.
      journal_.RemoveThrough(batch.lastSequence);
      continue;
    }
    const Attempt attempt = Upload(batch, lock);
    nextFlush = clocks_.monotonic.Now() + interval;
    Settle(attempt, batch, lock);
  }
}

// Entered and left with the lock held, on every return. It is released during the network work, so
// that the destructor can announce the stop and callers can wake the uploader meanwhile.
DurableAnalyticsClient::Attempt DurableAnalyticsClient::Upload(const JournalBatch& batch,
                                                               std::unique_lock<std::mutex>& lock) {
  Attempt attempt;
  lock.unlock();
  std::unique_ptr<HttpRequest> request;
  try {
    request = http_.Send({.method = "POST",
                          .url = endpoint_,
                          .body = BatchBody(batch.events, IsoUtcMillis(clocks_.wall.Now())),
                          .contentType = "application/json",
                          .headers = {{"Authorization", authorization_}},
                          .timeoutSeconds = options_.requestTimeoutSeconds});
  } catch (const std::exception& e) {
    attempt.error = e.what();
    lock.lock();
    return attempt;
  }
  // Asleep until the answer; after the quit's stop, only until its deadline, and then the
  // request is abandoned, which aborts it.
  bool answered =
      request->WaitUntilDone(stop_.get_token(), std::chrono::steady_clock::time_point::max());
  if (!answered) {
    lock.lock();
    // The destructor writes the deadline before it requests the stop, so a wait ended by that stop
    // finds it set.
    const auto deadline = quitDeadline_;
    lock.unlock();
    // Takes an empty stop token, because stop_ has already been requested and would end this wait
    // at once.
    answered = request->WaitUntilDone({}, deadline);
  }
  if (!answered) {
    attempt.abandoned = true;
    // Destroyed before the lock is taken again, so aborting the request holds up no other thread.
    request.reset();
    lock.lock();
    return attempt;
  }
  lock.lock();
  attempt.code = request->responseCode();
  attempt.verdict = JudgeAnswer(request->result(), attempt.code);
  attempt.error = request->error();
  attempt.retryAfter = ParseRetryAfter(request->responseHeader("Retry-After"), clocks_.wall.Now());
  return attempt;
}

// Turns the verdict into retry state under the lock, and collects the removal and the log line to
// carry out after releasing it. The lock is held again on return, as RunUploader expects.
void DurableAnalyticsClient::Settle(const Attempt& attempt, const JournalBatch& batch,
                                    std::unique_lock<std::mutex>& lock) {
  if (attempt.abandoned) return;
  const auto now = clocks_.monotonic.Now();
  const std::string answer = attempt.code > 0 ? "HTTP " + std::to_string(attempt.code)
                                              : LogValue(attempt.error, kMaxLoggedTextBytes);
  std::string logLine;
  LogLevel level = LogLevel::Info;
  bool remove = false;
  switch (attempt.verdict) {
    case UploadVerdict::Delivered:
      remove = true;
      if (failures_ > 0) {
        logLine =
            "Analytics uploads resumed after " + std::to_string(failures_) + " failed attempts";
      }
      failures_ = 0;
      retryPending_ = false;
      authErrorLogged_ = false;
      // Lifts a limit set by Split, so the next batch may be full size again.
      batchCountLimit_ = std::numeric_limits<std::size_t>::max();
      break;
    case UploadVerdict::Retry: {
      ++failures_;
      const auto delay =
          RetryDelay(failures_, std::uniform_real_distribution<double>(0.0, 1.0)(jitter_),
                     attempt.retryAfter, options_.backoff);
      retryAt_ = now + delay;
      retryPending_ = true;
      // Only the first failure in a row is logged; the later ones are counted and named in the
      // line about uploads resuming.
      if (failures_ == 1) {
        level = LogLevel::Warning;
        logLine = "Analytics upload failed (" + answer +
                  "); the events stay queued and are retried with back-off";
      }
      break;
    }
    case UploadVerdict::Split:
      if (batch.events.size() <= 1) {
        remove = true;
        level = LogLevel::Error;
        logLine = "Analytics event dropped: the service refused it as too large (" + answer + ")";
      } else {
        // A refused batch of 100 is tried again at once as 50, then 25, 12, 6, 3 and 1. A single
        // event cannot be halved, so it is dropped above and the queue behind it can move.
        batchCountLimit_ = batch.events.size() / 2;
        retryPending_ = true;
        retryAt_ = now;
      }
      break;
    case UploadVerdict::RetryAuth:
      retryPending_ = true;
      // A fixed delay: failures_ is not raised, so waiting for a valid key does not lengthen the
      // back-off. The refusal is logged once until a delivery succeeds.
      retryAt_ = now + options_.authRetryDelay;
      if (!authErrorLogged_) {
        authErrorLogged_ = true;
        level = LogLevel::Error;
        logLine = "Analytics uploads are refused (" + answer +
                  "): the service does not accept the write key. The events stay queued and "
                  "are retried every " +
                  std::to_string(options_.authRetryDelay.count() / 1000) + " s";
      }
      break;
    case UploadVerdict::Drop:
      remove = true;
      // The service did answer, so the back-off starts over for the events behind this batch.
      failures_ = 0;
      retryPending_ = false;
      level = LogLevel::Error;
      logLine = "Analytics batch of " + std::to_string(batch.events.size()) +
                " events dropped: the service refused it (" + answer + ")";
      break;
  }
  // Disk and log work without the lock, which the caller's thread may be waiting for.
  lock.unlock();
  // Removes by sequence, so events appended while the upload ran stay queued.
  if (remove) journal_.RemoveThrough(batch.lastSequence);
  if (!logLine.empty()) log_.Write(level, logLine);
  lock.lock();
}

// The client comes back with its uploader thread already running, and destroying it waits for that
// thread.
std::unique_ptr<AnalyticsClient> DurableAnalyticsClientFactory::Create(
    AnalyticsClientConfiguration configuration) {
  return std::make_unique<DurableAnalyticsClient>(std::move(configuration), options_, http_,
                                                  crypto_, log_, clocks_);
}

}  // namespace quillfen::backends
