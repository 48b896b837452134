#pragma once
// What the analytics collector has received, kept in one SQLite file: every event once, by
// message id, in arrival order, with counts of batches, duplicates and refused requests.
//   EventStore store(dataFolder / "collector.sqlite3", wallClock);
//   auto added = store.Store({{.messageId = "m1", .type = "track", .json = "{...}"}});

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clocks.h"

namespace quillfen::devservices {

struct ReceivedEvent {
  std::string messageId;
  std::string type;
  std::string name;  // the event name or screen title, "" for other kinds
  std::string json;  // the event as it arrived
};

struct StoredEvent {
  std::int64_t sequence = 0;
  std::string receivedAt;  // ISO 8601 UTC
  ReceivedEvent event;
};

struct CollectorCounts {
  std::int64_t events = 0;      // distinct message ids held
  std::int64_t duplicates = 0;  // events that arrived again with a message id already held
  std::int64_t batches = 0;     // batches accepted
  std::int64_t refused = 0;     // requests answered with a 4xx or a planned failure
};

struct StoreOutcome {
  int added = 0;
  int duplicates = 0;
};

// Safe to use from several threads; one batch is stored in one transaction.
class EventStore {
 public:
  // Creates the file and its tables when they are missing; throws IoError.
  // `clock` stamps each event's arrival.
  EventStore(const std::filesystem::path& file, const WallClock& clock);
  ~EventStore();
  EventStore(const EventStore&) = delete;
  EventStore& operator=(const EventStore&) = delete;

  StoreOutcome Store(const std::vector<ReceivedEvent>& batch);
  void CountRefused();
  CollectorCounts Counts() const;
  // Oldest first, from `afterSequence` on (exclusive), at most `limit`.
  std::vector<StoredEvent> List(std::int64_t afterSequence, int limit) const;
  // Newest first.
  std::vector<StoredEvent> Latest(int limit) const;
  // Forgets every event and count.
  void Clear();
  // Until at least `count` events are held or the time is up; returns whether they are.
  bool WaitForEvents(std::int64_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  const WallClock& clock_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::devservices
