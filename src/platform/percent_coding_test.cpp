#include "platform/percent_coding.h"

#include <gtest/gtest.h>

#include <string>

namespace quillfen {
namespace {

TEST(PercentEncodeTest, LeavesOnlyUnreservedAndAskedForCharactersPlain) {
  struct Case {
    const char* name;
    std::string text;
    std::string alsoPlain;
    const char* encoded;
  };
  const Case kCases[] = {
      {"nothing", "", "", ""},
      {"unreserved kept", "AZaz09-_.~", "", "AZaz09-_.~"},
      {"space as %20, never +", "a b", "", "a%20b"},
      {"separators of a query", "a&b=c+d", "", "a%26b%3Dc%2Bd"},
      {"percent", "100%", "", "100%25"},
      {"other printable ASCII", "!*'();:@$,/?#[]\"<>\\^`{|}", "",
       "%21%2A%27%28%29%3B%3A%40%24%2C%2F%3F%23%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"control bytes", "a\nb\tc\x7f", "", "a%0Ab%09c%7F"},
      {"a NUL byte", std::string("a\0b", 3), "", "a%00b"},
      {"non-ASCII as its UTF-8 bytes", "Zo\xC3\xAB \xE2\x82\xAC", "", "Zo%C3%AB%20%E2%82%AC"},
      {"characters asked to stay plain", "http://h/a b?q=[1]", ":/?[]", "http://h/a%20b?q%3D[1]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PercentEncode(c.text, c.alsoPlain), c.encoded);
  }
}

TEST(PercentDecodeTest, ReadsEscapesAndPlusAndKeepsMalformedEscapes) {
  struct Case {
    const char* name;
    const char* text;
    std::string decoded;
  };
  const Case kCases[] = {
      {"nothing", "", ""},
      {"plain text", "abc", "abc"},
      {"plus as a space", "a+b", "a b"},
      {"escaped plus stays a plus", "a%2Bb", "a+b"},
      {"hex digits of either case", "%2f%2F%c3%A4", "//\xC3\xA4"},
      {"escape at the very end", "x%41", "xA"},
      {"a NUL byte", "a%00b", std::string("a\0b", 3)},
      {"lone percent", "100%", "100%"},
      {"one digit at the end", "a%4", "a%4"},
      {"non-hex digits", "%g1%1g", "%g1%1g"},
      {"percent before an escape", "%%41", "%A"},
      {"decoded percent starts nothing", "%2541", "%41"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PercentDecode(c.text), c.decoded);
  }
}

TEST(PercentCodingTest, EveryByteDecodesToItself) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  EXPECT_EQ(PercentDecode(PercentEncode(all)), all);
}

TEST(PercentCodingTest, AnEscapeIsPercentAndTwoHexDigits) {
  EXPECT_TRUE(StartsWithPercentEscape("%20"));
  EXPECT_TRUE(StartsWithPercentEscape("%aFx"));
  EXPECT_FALSE(StartsWithPercentEscape("%2"));
  EXPECT_FALSE(StartsWithPercentEscape("%2g"));
  EXPECT_FALSE(StartsWithPercentEscape("a%20"));
  EXPECT_FALSE(StartsWithPercentEscape(""));
}

}  // namespace
}  // namespace quillfen
