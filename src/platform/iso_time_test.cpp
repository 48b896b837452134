/*
 * Checks IsoUtcMillis against fixed instants counted in milliseconds from the epoch, among them a
 * leap day and a time before 1970.
 */
#include "platform/iso_time.h"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

TEST(IsoUtcMillisTest, TimesAreUtcWithMilliseconds) {
  using namespace std::chrono;
  // The -1 row depends on the borrowed second, the 7 ms row on zero padding.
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

}  // namespace
}  // namespace quillfen
