#pragma once
// The batch format of hosted product-analytics services: each event as one JSON object with
// its type, ids, time and context, and the upload body {"batch": [...], "sentAt": ...}.
//   std::string text = WireEvent(event, {.messageId = id, .timestamp = IsoUtcMillis(now)});

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/analytics_client.h"
#include "platform/crypto.h"

namespace quillfen::backends {

struct EventStamp {
  std::string messageId;
  std::string timestamp;  // ISO 8601 UTC with milliseconds
  std::string anonymousId;
  std::string userId;  // "" when not known
};

// "track", "screen", "identify" or "group".
const char* WireTypeName(AnalyticsEventType type);

// Members in this order: type, messageId, timestamp, anonymousId, userId (when known),
// context, then event and properties (track); name, category and properties (screen);
// traits (identify); groupId and traits (group).
std::string WireEvent(const AnalyticsEvent& event, const EventStamp& stamp);

// The events go in as they are, already JSON text.
std::string BatchBody(const std::vector<std::string>& events, const std::string& sentAt);
// What BatchBody adds around the events, for budgeting a batch's size.
inline constexpr std::size_t kBatchEnvelopeBytes = 64;

// "2026-12-23T17:51:57.123Z"
std::string IsoUtcMillis(std::chrono::system_clock::time_point time);

// A random (version 4) UUID in its usual text form, from the secure random source.
std::string RandomUuid(Crypto& crypto);

// Random UUIDs for one thread, the secure random source drawn on for many at a time: one
// id per event is needed on the caller's thread, and a draw costs as much as the rest of
// the event's stamp.
class UuidSource {
 public:
  explicit UuidSource(Crypto& crypto) : crypto_(crypto) {}
  std::string Next();

 private:
  static constexpr std::size_t kUuidsPerDraw = 128;
  Crypto& crypto_;
  Bytes pool_;
  std::size_t used_ = 0;
};

}  // namespace quillfen::backends
