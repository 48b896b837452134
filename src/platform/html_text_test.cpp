/*
 * Runs a table of inputs through EscapeHtml and compares each whole result, so a character left as
 * it was or escaped twice shows up as a mismatch.
 */
#include "platform/html_text.h"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

TEST(EscapeHtmlTest, LeavesNoMarkupAndNoWayOutOfAQuotedAttribute) {
  struct Case {
    const char* name;
    const char* text;
    const char* escaped;
  };
  const Case kCases[] = {
      {"plain text and UTF-8 stay", "Grüße, 42", "Grüße, 42"},
      {"a tag", "<script>x</script>", "&lt;script&gt;x&lt;/script&gt;"},
      {"an ampersand first, so references are not read twice", "&lt;", "&amp;lt;"},
      {"both quotes", R"(a" onload='b)", "a&quot; onload=&#39;b"},
      {"nothing", "", ""},
  };
  for (const Case& c : kCases) {
    // Puts the row's name into a failure message, since the rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeHtml(c.text), c.escaped);
  }
}

}  // namespace
}  // namespace quillfen
