/*
 * Pins down percent-coding and the form fields built on it, mostly through tables whose rows run
 * under SCOPED_TRACE, so that a failure names its row. Encoding and decoding are checked against
 * fixed texts first, then against each other over all byte values. The form-field tests go the
 * same way one level up: parsing alone, then encoding followed by parsing, then lookup by name.
 */
#include "platform/percent_coding.h"

#include <gtest/gtest.h>

#include <string>

namespace quillfen {
namespace {

TEST(PercentEncodeTest, LeavesOnlyUnreservedAndAskedForCharactersPlain) {
  struct Case {
    const char* name;
    // A std::string rather than a C string, so that the NUL case keeps all three of its bytes.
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
  // Decoding is a single pass: in "%2541" the escape "%25" gives '%' and is stepped over, so "41"
  // is copied as it stands. In "%%41" the first '%' has no two hex digits after it and stays, and
  // the second starts the escape for 'A'.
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
  // The counter is an int because an unsigned char would wrap before reaching 256 and the loop
  // would not end.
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

TEST(FormFieldsTest, PiecesBecomeFieldsInTheirOrder) {
  struct Case {
    const char* name;
    const char* text;
    FormFields fields;
  };
  // Pieces are split before they are decoded, so the "%26" and "%3D" in "x%26y%3Dz" become '&' and
  // '=' too late to divide the field.
  const Case kCases[] = {
      {"nothing", "", {}},
      {"one field", "a=1", {{"a", "1"}}},
      {"no '=' is an empty value", "flag", {{"flag", ""}}},
      {"empty value", "a=", {{"a", ""}}},
      {"empty name", "=b", {{"", "b"}}},
      {"empty pieces skipped", "&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"a later '=' belongs to the value", "a=1=2", {{"a", "1=2"}}},
      {"names and values decoded", "full+name=x%26y%3Dz", {{"full name", "x&y=z"}}},
      {"repeated names kept in order", "a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseFormFields(c.text), c.fields);
  }
}

TEST(FormFieldsTest, FieldsReadBackFromTheirEncoding) {
  // The "odd" value holds '&', '=', '+' and '%', which would not all read back if they were left
  // plain.
  const FormFields fields{{"redirect_uri", "qxqxabc://auth"},
                          {"scope", "openid offline_access"},
                          {"odd", "a&b=c+d%"},
                          {"", ""},
                          {"empty", ""}};
  const std::string text = EncodeFormFields(fields);
  EXPECT_EQ(text,
            "redirect_uri=qxqxabc%3A%2F%2Fauth&scope=openid%20offline_access&odd=a%26b%3Dc%2Bd%25&"
            "=&empty=");
  // The empty name and value leave a piece "=", which reads back as the field it was.
  EXPECT_EQ(ParseFormFields(text), fields);
  EXPECT_EQ(EncodeFormFields({}), "");
}

TEST(FormFieldsTest, FindGivesTheFirstValueOfAName) {
  const FormFields fields{{"a", "1"}, {"b", ""}, {"a", "2"}};
  EXPECT_EQ(FindFormField(fields, "a"), "1");
  EXPECT_EQ(FindFormField(fields, "b"), "");
  // Names are compared byte for byte, so letter case counts; an absent name gives nullopt, unlike
  // the empty value of "b".
  EXPECT_EQ(FindFormField(fields, "A"), std::nullopt);
}

}  // namespace
}  // namespace quillfen
