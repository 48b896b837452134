/*
 * Checks LogValue through a table of values, bounds and the exact text expected, then once more
 * with the default bound.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <string>

namespace quillfen {
namespace {

TEST(LogValue, CutsALongValueAtACharacterAndSaysSo) {
  struct Case {
    const char* name;
    std::string value;
    std::size_t maxBytes;
    std::string logged;
  };
  // In the stray-byte case the cut starts at 6 and backs off three steps to 3, where the loop
  // gives up, so three bytes stay.
  const Case kCases[] = {
      {"short value whole", "a=1&b=2", 16, "a=1&b=2"},
      {"exactly the bound whole", "abcd", 4, "abcd"},
      {"one byte over", "abcde", 4, "abcd... [cut from 5 bytes]"},
      {"empty whole", "", 0, ""},
      {"bound of zero", "x", 0, "... [cut from 1 bytes]"},
      // "é" is two bytes, "€" three: a cut inside one keeps none of it.
      {"inside a two-byte character", "ab\xc3\xa9z", 3, "ab... [cut from 5 bytes]"},
      {"inside a three-byte character", "a\xe2\x82\xac", 3, "a... [cut from 4 bytes]"},
      {"after a whole character", "ab\xc3\xa9z", 4, "ab\xc3\xa9... [cut from 5 bytes]"},
      {"stray continuation bytes", std::string(10, '\x80'), 6,
       std::string(3, '\x80') + "... [cut from 10 bytes]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogValue(c.value, c.maxBytes), c.logged);
  }
  // The mark counts the bytes of the whole value, not those dropped: 256 are kept, yet it says
  // 70000.
  EXPECT_EQ(LogValue(std::string(70000, 'q')),
            std::string(kLogValueMaxBytes, 'q') + "... [cut from 70000 bytes]");
}

}  // namespace
}  // namespace quillfen
