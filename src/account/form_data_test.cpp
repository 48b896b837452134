/*
 * Pins the exact bytes of an encoded form body. Forms are built from an initializer list or by
 * successive Set calls, which share the same replace-or-append rule, and then pass through
 * EncodeFormBody.
 */
#include "account/form_data.h"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

TEST(FormDataTest, BodyIsByteExact) {
  struct Case {
    const char* name;
    FormData form;
    const char* body;
  };
  // A space becomes %20, not "+", and escapes use uppercase hex. Multi-byte characters are escaped
  // byte by byte: "ë" gives %C3%AB. In the last case the second "a" overwrites the first in its
  // slot, so "a=3" still precedes "b=2".
  const Case kCases[] = {
      {"empty form", {}, ""},
      {"plain fields in insertion order", {{"z", "1"}, {"a", "2"}}, "z=1&a=2"},
      {"space", {{"full name", "a b"}}, "full%20name=a%20b"},
      {"ampersand and equals", {{"a&b", "c=d"}}, "a%26b=c%3Dd"},
      {"plus and slash", {{"k", "a+b/c"}}, "k=a%2Bb%2Fc"},
      {"percent", {{"k", "100%"}}, "k=100%25"},
      {"unreserved kept", {{"k", "AZaz09-_.~"}}, "k=AZaz09-_.~"},
      {"other printable ASCII",
       {{"k", "!*'();:@$,?#[]\"<>\\^`{|}"}},
       "k=%21%2A%27%28%29%3B%3A%40%24%2C%3F%23%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"control bytes", {{"k", "a\nb\tc\x7f"}}, "k=a%0Ab%09c%7F"},
      {"non-ASCII as UTF-8 bytes", {{"name", "Zoë €"}}, "name=Zo%C3%AB%20%E2%82%AC"},
      {"empty values and names", {{"a", ""}, {"", "b"}, {"c", ""}}, "a=&=b&c="},
      {"setting a name again replaces its value in place",
       {{"a", "1"}, {"b", "2"}, {"a", "3"}},
       "a=3&b=2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeFormBody(c.form), c.body);
  }
}

TEST(FormDataTest, RefreshGrantFieldsKeepTheirOrder) {
  FormData form;
  form.Set("client_id", "abc");
  form.Set("grant_type", "refresh_token");
  // The value holds characters with a meaning in form bodies; an unescaped "+" would be read back
  // as a space.
  form.Set("refresh_token", "r/t+=");
  EXPECT_EQ(EncodeFormBody(form),
            "client_id=abc&grant_type=refresh_token&refresh_token=r%2Ft%2B%3D");
}

}  // namespace
}  // namespace quillfen
