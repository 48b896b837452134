#include "backends/analytics/wire_format.h"

#include <gtest/gtest.h>

#include "backends/openssl/openssl_crypto.h"
#include "fakes/fake_crypto.h"

namespace quillfen::backends {
namespace {

TEST(WireFormat, EachKindCarriesItsMembersInOrder) {
  JsonObject props;
  props.Add("gameName", "Quill \"Fen\"");
  JsonObject context;
  context.Add("locale", "en-GB");
  const EventStamp stamp{"m-1", "2026-01-02T03:04:05.006Z", "anon-1", ""};
  const EventStamp known{"m-1", "2026-01-02T03:04:05.006Z", "anon-1", "user-9"};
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
    EXPECT_TRUE(ParseJson(text).IsObject());
  }
}

TEST(WireFormat, BatchBodyIsTheEventsAsGivenAndTheSendingTime) {
  const std::string body = BatchBody({R"({"a":1})", R"({"b":2})"}, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(body, R"({"batch":[{"a":1},{"b":2}],"sentAt":"2026-01-01T00:00:00.000Z"})");
  EXPECT_EQ(BatchBody({}, "t"), R"({"batch":[],"sentAt":"t"})");
}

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

TEST(WireFormat, UuidsAreVersionFourFromTheSecureSource) {
  OpenSslCrypto real;
  fakes::FakeCrypto crypto(real);
  crypto.ScriptRandom(Bytes(16, 0xFF));
  EXPECT_EQ(RandomUuid(crypto), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  crypto.ScriptRandom(Bytes(16, 0x00));
  EXPECT_EQ(RandomUuid(crypto), "00000000-0000-4000-8000-000000000000");
  EXPECT_NE(RandomUuid(real), RandomUuid(real));
}

}  // namespace
}  // namespace quillfen::backends
