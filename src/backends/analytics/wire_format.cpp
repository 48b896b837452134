/*
 * Builds the JSON text of events and upload bodies by appending straight to strings, and makes the
 * random ids that events carry. WireEvent writes one event from its data and stamp; BatchBody
 * later joins such finished texts without parsing them again. AppendJson and AppendMembers call
 * each other to walk nested values, and both pass text through AppendString, which hands damaged
 * UTF-8 to the shared writer. Ids come from UuidText, fed either by a single draw or by the pool
 * that a UuidSource keeps between calls.
 */
#include "backends/analytics/wire_format.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>

#include "platform/errors.h"

namespace quillfen::backends {
namespace {

// Whether `text` is well-formed UTF-8: no stray continuation bytes, overlong forms,
// surrogates or code points past U+10FFFF.
bool IsUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    // The allowed range of the second byte, narrowed below for four lead bytes. After E0 it starts
    // at A0, since E0 80 would encode a value that fits in two bytes; after ED it ends at 9F,
    // because ED A0 begins the surrogates. F0 and F4 are limited the same way at U+10000 and
    // U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The length is compared first, so a sequence cut off at the end of the text is refused before
    // p[1] is read.
    if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

void AppendString(std::string& out, std::string_view text) {
  if (!IsUtf8(text)) {
    // Rare, and the shared writer's replacement of damaged sequences is the one to match.
    out += WriteJson(JsonValue(text));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of characters that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because as a negative char a byte of 0x80 or more would pass for a control
    // character and be escaped. Such bytes are copied as they are.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the run before the escaped character and starts the next one after it. For a"b, "a"
    // is copied at i = 1, plain becomes 2, the escape is added, and "b" follows after the loop.
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

// Declared ahead because AppendJson needs it for objects, while its own body calls AppendJson for
// each member.
template <class Members>
void AppendMembers(std::string& out, const Members& members);

// The same text as WriteJson, written straight into `out`: an event is written on the
// caller's thread for every call, and the detour through the shared writer's own tree costs
// more than the rest of the call.
void AppendJson(std::string& out, const JsonValue& value) {
  switch (value.Kind()) {
    case JsonKind::Null:
      out += "null";
      return;
    case JsonKind::Bool:
      out += value.AsBool() ? "true" : "false";
      return;
    case JsonKind::Integer: {
      // The smallest 64-bit integer takes 20 characters with its sign. to_chars adds no
      // terminator, so the length comes from result.ptr.
      char digits[24];
      const auto result = std::to_chars(digits, digits + sizeof digits, value.AsInteger());
      out.append(digits, result.ptr);
      return;
    }
    case JsonKind::Double:
      // Rare in events; the shared writer's shortest form, with its ".0", is kept exactly.
      out += WriteJson(value);
      return;
    case JsonKind::String:
      AppendString(out, value.AsString());
      return;
    case JsonKind::Array: {
      out += '[';
      bool first = true;
      for (const JsonValue& item : value.AsArray()) {
        if (!first) out += ',';
        first = false;
        AppendJson(out, item);
      }
      out += ']';
      return;
    }
    case JsonKind::Object:
      AppendMembers(out, value.AsObject());
      return;
  }
}

// A JsonValue object or a JsonObject: both are ranges of name and value pairs.
template <class Members>
void AppendMembers(std::string& out, const Members& members) {
  out += '{';
  bool first = true;
  for (const auto& [name, member] : members) {
    if (!first) out += ',';
    first = false;
    AppendString(out, name);
    out += ':';
    AppendJson(out, member);
  }
  out += '}';
}

// Begins with a comma, so a member must already stand before it in the object. The name is written
// without escaping and must not need any.
void AppendMember(std::string& out, const char* name, std::string_view text) {
  out += ",\"";
  out += name;
  out += "\":";
  AppendString(out, text);
}

void AppendMember(std::string& out, const char* name, const JsonObject& object) {
  out += ",\"";
  out += name;
  out += "\":";
  AppendMembers(out, object);
}

}  // namespace

const char* WireTypeName(AnalyticsEventType type) {
  // Indexed by the enumerator's numeric value, so the order here must match the enum's.
  static constexpr const char* kNames[] = {"track", "screen", "identify", "group"};
  return kNames[static_cast<int>(type)];
}

std::string WireEvent(const AnalyticsEvent& event, const EventStamp& stamp) {
  std::string out;
  out.reserve(1024);
  // The type is written by hand as the first member, which lets every AppendMember call after it
  // begin with a comma.
  out += "{\"type\":\"";
  out += WireTypeName(event.type);
  out += '"';
  AppendMember(out, "messageId", stamp.messageId);
  AppendMember(out, "timestamp", stamp.timestamp);
  AppendMember(out, "anonymousId", stamp.anonymousId);
  // The user id is taken from the stamp, for identify events too, and the member is left out when
  // empty. An empty category, by contrast, is still written.
  if (!stamp.userId.empty()) AppendMember(out, "userId", stamp.userId);
  AppendMember(out, "context", event.context);
  switch (event.type) {
    case AnalyticsEventType::Track:
      AppendMember(out, "event", event.name);
      AppendMember(out, "properties", event.properties);
      break;
    case AnalyticsEventType::Screen:
      AppendMember(out, "name", event.name);
      AppendMember(out, "category", event.category);
      AppendMember(out, "properties", event.properties);
      break;
    case AnalyticsEventType::Identify:
      AppendMember(out, "traits", event.traits);
      break;
    case AnalyticsEventType::Group:
      AppendMember(out, "groupId", event.groupId);
      AppendMember(out, "traits", event.traits);
      break;
  }
  out += '}';
  return out;
}

std::string BatchBody(const std::vector<std::string>& events, const std::string& sentAt) {
  // The fixed text takes 24 bytes and a millisecond timestamp another 24, which fits in the 64
  // allowed; the extra byte per event is its comma. sentAt goes in unescaped, so it must hold
  // nothing that JSON would escape.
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

namespace {

// Reads exactly 16 bytes, so callers check the length first. It works on a copy, leaving the
// caller's bytes as they were. Setting the version and variant bits turns 0xFF into 0x4f at byte 6
// and 0xbf at byte 8.
std::string UuidText(const std::uint8_t* random) {
  std::uint8_t bytes[16];
  std::copy(random, random + 16, bytes);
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

}  // namespace

std::string RandomUuid(Crypto& crypto) {
  const Bytes bytes = crypto.SecureRandomBytes(16);
  if (bytes.size() < 16) throw CryptographicError("The secure random source gave too few bytes");
  return UuidText(bytes.data());
}

std::string UuidSource::Next() {
  // The pool starts empty, so the first call draws 2048 bytes, enough for 128 ids. If a draw is
  // too short and throws, the pool stays below 16 bytes and the next call draws again.
  if (used_ + 16 > pool_.size()) {
    pool_ = crypto_.SecureRandomBytes(16 * kUuidsPerDraw);
    if (pool_.size() < 16) throw CryptographicError("The secure random source gave too few bytes");
    used_ = 0;
  }
  std::string text = UuidText(pool_.data() + used_);
  // Drawn bytes are used once only.
  std::fill(pool_.begin() + static_cast<std::ptrdiff_t>(used_),
            pool_.begin() + static_cast<std::ptrdiff_t>(used_ + 16), 0);
  used_ += 16;
  return text;
}

}  // namespace quillfen::backends
