#include "backends/jni/jni_text.h"

#include <gtest/gtest.h>

namespace quillfen::backends {
namespace {

TEST(JniTextTest, WellFormedTextRoundTripsWithNulAndCharactersBeyondTheBmp) {
  const std::string kCases[] = {
      "",
      "rt-4417",
      std::string("a\0b", 3),
      "Grüße",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80 emoji",
      "\xF4\x8F\xBF\xBF",
  };
  for (const std::string& text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Utf8FromUtf16(Utf16FromUtf8(text)), text);
  }
  EXPECT_EQ(Utf16FromUtf8("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
}

TEST(JniTextTest, IllFormedSequencesBecomeOneReplacementEach) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  const Case kCases[] = {
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"truncated at the end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated before ASCII", "\xE2\x82z", u"\uFFFDz"},
      {"surrogate coded in UTF-8", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16);
  }
  EXPECT_EQ(Utf8FromUtf16(u"a\xD800z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(Utf8FromUtf16(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quillfen::backends
