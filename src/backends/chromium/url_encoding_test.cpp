#include "backends/chromium/url_encoding.h"

#include <gtest/gtest.h>

namespace quillfen::backends {
namespace {

TEST(EncodeUrlTest, EncodesOnlyWhatMayNotAppearInAUrl) {
  const struct {
    const char* name;
    std::string_view in;
    std::string_view out;
  } kCases[] = {
      {"plain", "http://127.0.0.1:13579/index.html?platform=android",
       "http://127.0.0.1:13579/index.html?platform=android"},
      {"space", "http://h/a b.html?q=x y", "http://h/a%20b.html?q=x%20y"},
      {"existing escape kept", "http://h/a%20b?q=%2F", "http://h/a%20b?q=%2F"},
      {"lone percent", "http://h/100%?x=%g1", "http://h/100%25?x=%25g1"},
      {"reserved kept", "http://u:p@h/p;a=1?x=[1]&y=$,+!*'()#frag",
       "http://u:p@h/p;a=1?x=[1]&y=$,+!*'()#frag"},
      {"unsafe", "http://h/\"<>\\^`{|}", "http://h/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"non-ASCII as UTF-8 bytes", "http://h/\xC3\xA4", "http://h/%C3%A4"},
      {"control bytes", "http://h/a\tb\n", "http://h/a%09b%0A"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeUrl(c.in), c.out);
  }
}

TEST(QueryTest, ComponentsRoundTripThroughEncodeAndParse) {
  const QueryMembers members{{"redirect_uri", "qxqxabc://auth"},
                             {"scope", "openid offline_access"},
                             {"odd", "a&b=c+d%"},
                             {"empty", ""}};
  const std::string query = EncodeQuery(members);
  EXPECT_EQ(query,
            "redirect_uri=qxqxabc%3A%2F%2Fauth&scope=openid%20offline_access&odd=a%26b%3Dc%2Bd%25&"
            "empty=");
  EXPECT_EQ(ParseQuery("?" + query), members);
}

TEST(QueryTest, ParsesFormEncodingAndFindsMembers) {
  const auto members = ParseQuery(
      QueryOf("qxqx://auth?error=access_denied&error_description=No+thanks%21&flag#x=1"));
  EXPECT_EQ(FindMember(members, "error"), "access_denied");
  EXPECT_EQ(FindMember(members, "error_description"), "No thanks!");
  EXPECT_EQ(FindMember(members, "flag"), "");
  EXPECT_EQ(FindMember(members, "x"), std::nullopt);
  EXPECT_EQ(QueryOf("http://h/no-query#a?b"), "");
}

}  // namespace
}  // namespace quillfen::backends
