#pragma once
// The stand-in for the hosted analytics service: takes batches of events at the batch path,
// keeps each event once in its store, lists them for tests and shows them to people. A fault
// plan, set through its control endpoint, makes it fail, answer slowly or cut connections.
//   Collector collector({.writeKey = key}, dataFolder, wallClock);
//   Router router; collector.AddRoutes(router); HttpServer server(options, router.Handler());

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

#include "collector/event_store.h"
#include "server/router.h"

namespace quillfen::devservices {

struct CollectorOptions {
  std::string writeKey;
  std::string batchPath = "/v1/batch";
  // A larger batch is answered 413.
  std::size_t maxBatchBytes = 512 * 1024;
};

// What the next batch requests meet. Set as a whole; a plan of defaults is a healthy service.
struct FaultPlan {
  int failStatus = 503;
  // Batch requests still to answer with failStatus; -1: every one until the plan changes.
  int failCount = 0;
  // Sent as Retry-After with the failures when not negative.
  int retryAfterSeconds = -1;
  // Every batch answer waits this long first.
  int delayMs = 0;
  // Batch requests still to cut off without an answer.
  int dropCount = 0;
  // Whether a cut-off batch is stored before its connection is cut, as when an answer is lost.
  bool dropAfterStoring = false;
  // 0: the collector's own limit.
  std::size_t maxBatchBytes = 0;
};

class Collector {
 public:
  Collector(CollectorOptions options, const std::filesystem::path& dataFolder,
            const WallClock& clock);

  // POST batchPath; GET /v1/events (after, limit, waitFor, timeoutMs); GET /;
  // GET and POST /control/faults (the plan as JSON); POST /control/clear.
  void AddRoutes(Router& router);

  EventStore& Store() { return store_; }
  void Plan(FaultPlan plan);

 private:
  ServerResponse ReceiveBatch(const ServerRequest& request);
  ServerResponse ListEvents(const ServerRequest& request) const;
  ServerResponse Page(const ServerRequest& request) const;
  ServerResponse SetPlan(const ServerRequest& request);
  ServerResponse ShowPlan() const;
  bool Authorised(const ServerRequest& request) const;
  ServerResponse Refuse(int status, const std::string& message);

  CollectorOptions options_;
  EventStore store_;
  mutable std::mutex planMutex_;
  FaultPlan plan_;
};

}  // namespace quillfen::devservices
