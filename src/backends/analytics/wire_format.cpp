#include "backends/analytics/wire_format.h"

#include <cstdio>
#include <ctime>

namespace quillfen::backends {
namespace {

void AppendMember(std::string& out, const char* name, const JsonValue& value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += WriteJson(value);
}

}  // namespace

const char* WireTypeName(AnalyticsEventType type) {
  static constexpr const char* kNames[] = {"track", "screen", "identify", "group"};
  return kNames[static_cast<int>(type)];
}

std::string WireEvent(const AnalyticsEvent& event, const EventStamp& stamp) {
  std::string out = "{\"type\":\"";
  out += WireTypeName(event.type);
  out += '"';
  // The stamp's texts are ours (UUIDs, timestamps) or the app's user id, which is escaped.
  AppendMember(out, "messageId", JsonValue(stamp.messageId));
  AppendMember(out, "timestamp", JsonValue(stamp.timestamp));
  AppendMember(out, "anonymousId", JsonValue(stamp.anonymousId));
  if (!stamp.userId.empty()) AppendMember(out, "userId", JsonValue(stamp.userId));
  AppendMember(out, "context", event.context.ToValue());
  switch (event.type) {
    case AnalyticsEventType::Track:
      AppendMember(out, "event", JsonValue(event.name));
      AppendMember(out, "properties", event.properties.ToValue());
      break;
    case AnalyticsEventType::Screen:
      AppendMember(out, "name", JsonValue(event.name));
      AppendMember(out, "category", JsonValue(event.category));
      AppendMember(out, "properties", event.properties.ToValue());
      break;
    case AnalyticsEventType::Identify:
      AppendMember(out, "traits", event.traits.ToValue());
      break;
    case AnalyticsEventType::Group:
      AppendMember(out, "groupId", JsonValue(event.groupId));
      AppendMember(out, "traits", event.traits.ToValue());
      break;
  }
  out += '}';
  return out;
}

std::string BatchBody(const std::vector<std::string>& events, const std::string& sentAt) {
  std::size_t size = kBatchEnvelopeBytes;
  for (const auto& event : events) size += event.size() + 1;
  std::string body;
  body.reserve(size);
  body += "{\"batch\":[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) body += ',';
    body += events[i];
  }
  body += "],\"sentAt\":\"";
  body += sentAt;
  body += "\"}";
  return body;
}

std::string IsoUtcMillis(std::chrono::system_clock::time_point time) {
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(sinceEpoch / 1000);
  long long millis = sinceEpoch % 1000;
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

std::string RandomUuid(Crypto& crypto) {
  Bytes bytes = crypto.SecureRandomBytes(16);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace quillfen::backends
