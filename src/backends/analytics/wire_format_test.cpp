/*
 * Pins the exact bytes of events and batch bodies, the form of timestamps, and the shape and cost
 * of random ids. Event texts are compared with literal strings for member order, and with the
 * shared JSON writer's output for escapes and numbers. The id tests use real randomness for
 * distinctness and a fake wrapped around it where bytes must be chosen or requests counted.
 */
#include "backends/analytics/wire_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <set>

#include "backends/openssl/openssl_crypto.h"
#include "fakes/fake_crypto.h"

namespace quillfen::backends {
namespace {

// Whole strings are compared, since parsing alone would not notice members in another order.
// Between them the rows cover a stamp with and without a user id, an empty category, and empty
// objects, which must appear as {} and not be left out.
TEST(WireFormat, EachKindCarriesItsMembersInOrder) {
  JsonObject props;
  props.Add("gameName", "Quill \"Fen\"");
  JsonObject context;
  context.Add("locale", "en-GB");
  const EventStamp stamp{"m-1", "2026-01-02T03:04:05.006Z", "anon-1", ""};
  const EventStamp known{"m-1", "2026-01-02T03:04:05.006Z", "anon-1", "user-9"};
  // Puts the id and the bag into the fields that belong to the event type, so each row can be
  // built by one call. The user id expected in the output comes from the row's stamp, not from the
  // event's own userId.
  auto make = [](AnalyticsEventType type, std::string name, std::string id, JsonObject bag,
                 JsonObject ctx) {
    AnalyticsEvent e;
    e.type = type;
    e.name = std::move(name);
    if (type == AnalyticsEventType::Identify) e.userId = id;
    if (type == AnalyticsEventType::Group) e.groupId = id;
    if (type == AnalyticsEventType::Track || type == AnalyticsEventType::Screen) {
      e.properties = std::move(bag);
    } else {
      e.traits = std::move(bag);
    }
    e.context = std::move(ctx);
    return e;
  };
  struct Case {
    const char* name;
    AnalyticsEvent event;
    EventStamp stamp;
    std::string expected;
  } cases[] = {
      {"track", make(AnalyticsEventType::Track, "Game Started", "", props, context), stamp,
       R"({"type":"track","messageId":"m-1","timestamp":"2026-01-02T03:04:05.006Z","anonymousId":"anon-1","context":{"locale":"en-GB"},"event":"Game Started","properties":{"gameName":"Quill \"Fen\""}})"},
      {"screen with empty category", make(AnalyticsEventType::Screen, "Error", "", {}, context),
       known,
       R"({"type":"screen","messageId":"m-1","timestamp":"2026-01-02T03:04:05.006Z","anonymousId":"anon-1","userId":"user-9","context":{"locale":"en-GB"},"name":"Error","category":"","properties":{}})"},
      {"identify", make(AnalyticsEventType::Identify, "", "user-9", props, {}), known,
       R"({"type":"identify","messageId":"m-1","timestamp":"2026-01-02T03:04:05.006Z","anonymousId":"anon-1","userId":"user-9","context":{},"traits":{"gameName":"Quill \"Fen\""}})"},
      {"group", make(AnalyticsEventType::Group, "", "g-1", {}, {}), stamp,
       R"({"type":"group","messageId":"m-1","timestamp":"2026-01-02T03:04:05.006Z","anonymousId":"anon-1","context":{},"groupId":"g-1","traits":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = WireEvent(c.event, c.stamp);
    EXPECT_EQ(text, c.expected);
    // A second check that does not depend on the expected literal: the text must also be accepted
    // by the parser as one object.
    EXPECT_TRUE(ParseJson(text).IsObject());
  }
}

// Wraps a member list as a value, so that nested objects can be written inline in the table.
JsonValue Members(JsonValue::Object members) { return JsonValue(std::move(members)); }

// The damaged texts each break a different UTF-8 rule and so take the fallback to the shared
// writer, while the others test the direct path. The NUL row gives its length, 6 + 1 + 5 = 12,
// because a plain literal would end at the NUL. The stray byte's literal is split so that the "b"
// is not read as part of the hex escape.
TEST(WireFormat, PropertiesAndContextAreWrittenAsTheSharedWriterWritesThem) {
  // The event writer has a JSON writer of its own; it must not differ from the shared one in
  // escapes, damaged text or number forms, or the service would see other values.
  struct Case {
    const char* name;
    JsonValue value;
  } cases[] = {
      {"quotes and backslashes", JsonValue(R"(say "hi" \ C:\path\)")},
      {"control characters", JsonValue("a\x01\b\f\n\r\t\x1f\x7f z")},
      {"a NUL inside", JsonValue(std::string("before\0after", 12))},
      {"non-ASCII", JsonValue("caf\u00e9 \u2028 \U0001F3AE")},
      {"a stray continuation byte", JsonValue("a\x80"
                                              "b")},
      {"a cut-off sequence at the end", JsonValue("euro \xE2\x82")},
      {"an overlong form", JsonValue("\xC0\xAF")},
      {"a surrogate", JsonValue("\xED\xA0\x80x")},
      {"past U+10FFFF", JsonValue("\xF4\x90\x80\x80")},
      {"a byte no UTF-8 has", JsonValue("\xFF\xFE")},
      {"empty text", JsonValue("")},
      {"integers", Members({{"zero", JsonValue(0)},
                            {"negative", JsonValue(-7)},
                            {"largest", JsonValue(std::numeric_limits<std::int64_t>::max())},
                            {"smallest", JsonValue(std::numeric_limits<std::int64_t>::min())}})},
      {"doubles", Members({{"a", JsonValue(420.0)},
                           {"b", JsonValue(0.1)},
                           {"c", JsonValue(-0.0)},
                           {"d", JsonValue(1e15)},
                           {"e", JsonValue(1e20)},
                           {"f", JsonValue(1e-5)},
                           {"g", JsonValue(2.5e-300)}})},
      {"not a number", JsonValue(std::numeric_limits<double>::quiet_NaN())},
      {"infinity", JsonValue(std::numeric_limits<double>::infinity())},
      {"booleans", Members({{"yes", JsonValue(true)}, {"no", JsonValue(false)}})},
      {"nested objects", Members({{"a", Members({{"b\n", JsonValue(1)}})}, {"\xC3", Members({})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyticsEvent event;
    // The value is copied because the row is const and is used again below to form a member name.
    event.properties.Add("v", JsonValue(c.value));
    event.context.Add("library", JsonObject::FromValue(Members({{"name", JsonValue("n")}})));
    // A member name is text like any other.
    if (c.value.IsString()) event.properties.Add(c.value.AsString() + "!", 1);
    // The ids hold a control character and quotes, so the stamp's strings are checked for escaping
    // as well as the event's members.
    const EventStamp stamp{"m-1", "t", "anon-\x01", "user \"9\""};
    const std::string text = WireEvent(event, stamp);
    // Only the fixed member names are spelled out; each variable part comes from WriteJson, so the
    // two writers are compared piece by piece. The event's type and name are left at their
    // defaults, which gives "track" and an empty "event".
    const std::string expected =
        R"({"type":"track","messageId":"m-1","timestamp":"t","anonymousId":)" +
        WriteJson(JsonValue(stamp.anonymousId)) + R"(,"userId":)" +
        WriteJson(JsonValue(stamp.userId)) + R"(,"context":)" + WriteJson(event.context.ToValue()) +
        R"(,"event":"","properties":)" + WriteJson(event.properties.ToValue()) + "}";
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(ParseJson(text).IsObject());
  }
}

// Events must go in byte for byte, with commas only between them. The empty list shows that no
// stray comma or missing bracket appears when there is nothing to join.
TEST(WireFormat, BatchBodyIsTheEventsAsGivenAndTheSendingTime) {
  const std::string body = BatchBody({R"({"a":1})", R"({"b":2})"}, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(body, R"({"batch":[{"a":1},{"b":2}],"sentAt":"2026-01-01T00:00:00.000Z"})");
  EXPECT_EQ(BatchBody({}, "t"), R"({"batch":[],"sentAt":"t"})");
}

// One millisecond before the epoch must become .999 of the previous second, which rounding toward
// zero would get wrong. The 7 ms row needs its leading zeros, and its date is a leap day in a
// century year.
TEST(WireFormat, TimesAreUtcWithMilliseconds) {
  using namespace std::chrono;
  struct Case {
    milliseconds sinceEpoch;
    const char* expected;
  } cases[] = {
      {milliseconds(0), "1970-01-01T00:00:00.000Z"},
      {milliseconds(1'798'048'317'123), "2026-12-23T17:51:57.123Z"},
      {milliseconds(951'825'600'007), "2000-02-29T12:00:00.007Z"},
      {milliseconds(-1), "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(IsoUtcMillis(system_clock::time_point(c.sinceEpoch)), c.expected);
  }
}

// All ones and all zeros show both halves of the bit setting: the fixed bits are forced on or off,
// and every other bit passes through. So byte 6 reads 4f or 40, and byte 8 reads bf or 80.
TEST(WireFormat, UuidsAreVersionFourFromTheSecureSource) {
  OpenSslCrypto real;
  fakes::FakeCrypto crypto(real);
  crypto.ScriptRandom(Bytes(16, 0xFF));
  EXPECT_EQ(RandomUuid(crypto), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  crypto.ScriptRandom(Bytes(16, 0x00));
  EXPECT_EQ(RandomUuid(crypto), "00000000-0000-4000-8000-000000000000");
  EXPECT_NE(RandomUuid(real), RandomUuid(real));
}

TEST(WireFormat, AUuidSourceGivesDistinctIdsAndDrawsForManyAtATime) {
  OpenSslCrypto real;
  UuidSource source(real);
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  // A thousand ids at 128 per draw need eight draws, so the run crosses several refills, where
  // reused or skipped bytes would show up as repeated or malformed ids.
  for (int i = 0; i < 1000; ++i) {
    const std::string id = source.Next();
    ASSERT_TRUE(std::regex_match(id, uuid)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);

  // Counts requests instead of looking at ids. 300 ids need 4800 bytes, and three draws of 2048
  // supply 6144. The upper limit of 37 requests is loose on purpose: the pool size may change, but
  // drawing for every id would fail.
  fakes::FakeCrypto counted(real);
  UuidSource drawing(counted);
  for (int i = 0; i < 300; ++i) drawing.Next();
  std::size_t drawn = 0;
  for (std::size_t count : counted.RandomRequests()) {
    EXPECT_EQ(count % 16, 0u);  // whole ids only
    drawn += count;
  }
  EXPECT_GE(drawn, 300u * 16);
  EXPECT_LE(counted.RandomRequests().size(), 300u / 8);
}

}  // namespace
}  // namespace quillfen::backends
