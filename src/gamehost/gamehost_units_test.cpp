/*
 * Tests the parts of the game host that can be checked without starting a server: the extension
 * table, the server's fixed texts, the HTTP date form and the calling of controller methods by
 * parameter name. Expected values are written out here as literals, so a change to a table or a
 * text has to be made in both places. The controller tests define small MethodController classes
 * and hand entries of their Methods() tables to ReflectionExtensions together with name and text
 * pairs. Table-driven cases put their input or name in SCOPED_TRACE, so a failure tells which row
 * broke.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gamehost/http_date.h"
#include "gamehost/mime_types.h"
#include "gamehost/simple_http_server.h"

namespace quillfen {
namespace {

TEST(MimeTypesTest, LooksUpExtensionsIgnoringLetterCase) {
  struct Case {
    const char* extension;
    const char* type;
  };
  // Extensions that the table lacks, such as ".json" and ".wasm", get the default type, and so
  // does the empty one. "html" does too, because the keys carry their leading dot and the whole
  // key has to match.
  const Case cases[] = {{".html", "text/html"},
                        {".HTML", "text/html"},
                        {".Png", "image/png"},
                        {".js", "application/x-javascript"},
                        {".jardiff", "application/x-java-archive-diff"},
                        {".svg", "image/svg+xml"},
                        {".mp3", "audio/mpeg"},
                        {".json", "application/octet-stream"},
                        {".wasm", "application/octet-stream"},
                        {".webp", "application/octet-stream"},
                        {".woff2", "application/octet-stream"},
                        {".ogg", "application/octet-stream"},
                        {".wav", "application/octet-stream"},
                        {"", "application/octet-stream"},
                        {"html", "application/octet-stream"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    // MimeTypeFor gives a string_view, so this compares the text and not the pointers.
    EXPECT_EQ(MimeTypeFor(c.extension), c.type);
  }
}

TEST(MimeTypesTest, HoldsSixtySixExtensionsOfFortyThreeTypes) {
  std::set<std::string_view> extensions;
  std::set<std::string_view> types;
  for (const auto& [extension, type] : kMimeTypeMappings) {
    extensions.insert(extension);
    types.insert(type);
    EXPECT_TRUE(extension.starts_with('.'));
  }
  // The set drops duplicates, so equal sizes mean that no extension stands in the table twice. A
  // second entry for the same extension could not be reached, since the lookup returns the first
  // match.
  EXPECT_EQ(extensions.size(), kMimeTypeMappings.size());
  EXPECT_EQ(types.size(), 43u);
}

// The whole table, written out by type independently of the one in mime_types.cpp.
TEST(MimeTypesTest, MapsEveryExtensionOfTheTableToItsType) {
  struct Row {
    const char* type;
    std::vector<const char*> extensions;
  };
  const Row rows[] = {
      {"application/java-archive", {".ear", ".jar", ".war"}},
      {"application/mac-binhex40", {".hqx"}},
      {"application/octet-stream",
       {".bin", ".deb", ".dll", ".dmg", ".eot", ".exe", ".img", ".iso", ".msi", ".msm", ".msp"}},
      {"application/pdf", {".pdf"}},
      {"application/x-cocoa", {".cco"}},
      {"application/x-java-archive-diff", {".jardiff"}},
      {"application/x-java-jnlp-file", {".jnlp"}},
      {"application/x-javascript", {".js"}},
      {"application/x-makeself", {".run"}},
      {"application/x-perl", {".pl", ".pm"}},
      {"application/x-pilot", {".pdb", ".prc"}},
      {"application/x-rar-compressed", {".rar"}},
      {"application/x-redhat-package-manager", {".rpm"}},
      {"application/x-sea", {".sea"}},
      {"application/x-shockwave-flash", {".swf"}},
      {"application/x-stuffit", {".sit"}},
      {"application/x-tcl", {".tcl", ".tk"}},
      {"application/x-x509-ca-cert", {".crt", ".der", ".pem"}},
      {"application/x-xpinstall", {".xpi"}},
      {"application/zip", {".zip"}},
      {"audio/mpeg", {".mp3"}},
      {"audio/x-realaudio", {".ra"}},
      {"image/gif", {".gif"}},
      {"image/jpeg", {".jpeg", ".jpg"}},
      {"image/png", {".png"}},
      {"image/svg+xml", {".svg"}},
      {"image/vnd.wap.wbmp", {".wbmp"}},
      {"image/x-icon", {".ico"}},
      {"image/x-jng", {".jng"}},
      {"text/css", {".css"}},
      {"text/html", {".htm", ".html", ".shtml"}},
      {"text/mathml", {".mml"}},
      {"text/plain", {".txt"}},
      {"text/x-component", {".htc"}},
      {"text/xml", {".rss", ".xml"}},
      {"video/mp4", {".mp4"}},
      {"video/mpeg", {".mpeg", ".mpg"}},
      {"video/quicktime", {".mov"}},
      {"video/x-flv", {".flv"}},
      {"video/x-mng", {".mng"}},
      {"video/x-ms-asf", {".asf", ".asx"}},
      {"video/x-ms-wmv", {".wmv"}},
      {"video/x-msvideo", {".avi"}},
  };
  // Collects each extension of the rows once, so the count below notices one that was repeated or
  // left out here.
  std::set<std::string> listed;
  for (const Row& row : rows) {
    for (const char* extension : row.extensions) {
      SCOPED_TRACE(extension);
      listed.insert(extension);
      EXPECT_EQ(MimeTypeFor(extension), row.type);
    }
  }
  EXPECT_EQ(listed.size(), 66u);
  // The loop above cannot notice a missing "application/octet-stream" entry: ".bin" would get that
  // type as the default even if the table lacked it. This opposite direction closes the gap. With
  // 66 distinct extensions on each side, the table's all being listed means that the two sets are
  // the same.
  for (const auto& [extension, type] : kMimeTypeMappings) {
    // The set's keys are std::string and its comparison takes no string_view, so the key has to be
    // converted explicitly.
    EXPECT_TRUE(listed.contains(std::string(extension))) << extension << " is not in the table";
  }
}

TEST(NotFoundPageTest, Is508AsciiBytes) {
  EXPECT_EQ(SimpleHTTPServer::default404Page.size(), 508u);
  // Where char is signed, a byte of 0x80 or more is negative and would pass as less than 0x80; the
  // cast makes it compare as 128 to 255.
  for (char c : SimpleHTTPServer::default404Page) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_NE(SimpleHTTPServer::default404Page.find("<h1>Error 404</h1>"), std::string_view::npos);
}

// Written out line by line, independently of the header's layout of the same texts.
TEST(FixedTextsTest, AreTheServersOwnByteForByte) {
  struct Case {
    const char* name;
    std::string_view actual;
    std::string_view expected;
  };
  const Case cases[] = {
      {"not-found page", SimpleHTTPServer::default404Page,
       "\n"
       "<head>\n"
       "<style>*{\n"
       "    transition: all 0.6s;\n"
       "}\n"
       "\n"
       "html {\n"
       "    height: 100%;\n"
       "}\n"
       "\n"
       "body{\n"
       "    font-family: 'Lato', sans-serif;\n"
       "    color: #888;\n"
       "    margin: 0;\n"
       "}\n"
       "\n"
       "#main{\n"
       "    display: table;\n"
       "    width: 100%;\n"
       "    height: 100vh;\n"
       "    text-align: center;\n"
       "}\n"
       "\n"
       ".fof{\n"
       "\t  display: table-cell;\n"
       "\t  vertical-align: middle;\n"
       "}\n"
       "\n"
       ".fof h1{\n"
       "\t  font-size: 50px;\n"
       "\t  display: inline-block;\n"
       "\t  padding-right: 12px;\n"
       "}\n"
       "\n"
       "</style>\n"
       "</head>\n"
       "<body>\n"
       "    <div id='main'>\n"
       "    <div class='fof'>\n"
       "        <h1>Error 404</h1>\n"
       "    </div>\n"
       "    </div>\n"
       "</body>\n"},
      {"no serializer", SimpleHTTPServer::kNoSerializerText,
       "There is no JsonSerialize delegate regist on SimpleHTTPServer.OnJsonSerialized"},
      {"default type", kDefaultMimeType, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing string_views covers the length as well as the bytes, so a lost or added newline at
    // the end fails too.
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(HttpDateTest, WritesTheRfc1123Form) {
  using namespace std::chrono;
  struct Case {
    sys_seconds time;
    const char* text;
  };
  // The rows cover a day below ten, which is padded to "06", a leap day in a century year, the
  // epoch itself, and 2038-01-19 03:14:08, which is 2147483648 seconds after the epoch and so one
  // more than a signed 32-bit count can hold.
  const Case cases[] = {
      {sys_days{1994y / November / 6} + 8h + 49min + 37s, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {sys_days{2000y / February / 29}, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {sys_days{2038y / January / 19} + 3h + 14min + 8s, "Tue, 19 Jan 2038 03:14:08 GMT"},
      {sys_days{1970y / January / 1}, "Thu, 01 Jan 1970 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The added 999 ms must be dropped and not rounded: 08:49:37.999 still reads 08:49:37.
    EXPECT_EQ(FormatHttpDate(c.time + 999ms), c.text);
  }
}

// A controller with one method for each integer width. Each method stores its argument, so a test
// can read back what the text was converted to.
class Numbers : public MethodController {
 public:
  std::int32_t n32 = 0;
  std::int64_t n64 = 0;
  std::int16_t n16 = 0;
  void Take32(std::int32_t n) { n32 = n; }
  void Take64(std::int64_t n) { n64 = n; }
  void Take16(std::int16_t n) { n16 = n; }
  const ControllerMethodTable& Methods() const override {
    // Built on the first call and then shared by all instances, so references to its entries stay
    // valid. The entries hold member pointers without an object, which is why the instance is
    // passed again at each call. Tests pick entries by position: index 0 takes 32 bits, index 1
    // takes 64.
    static const ControllerMethodTable table{Method("n32", &Numbers::Take32, {ParameterSpec{"n"}}),
                                             Method("n64", &Numbers::Take64, {ParameterSpec{"n"}}),
                                             Method("n16", &Numbers::Take16, {ParameterSpec{"n"}})};
    return table;
  }
};

TEST(ReflectionExtensionsTest, AppliesTheIntegerRule) {
  struct Case {
    const char* text;
    bool converts;
    std::int32_t value;
  };
  // White space around the number, one sign and leading zeros are accepted. Refused are values
  // outside the 32-bit range, an empty text, a sign without digits, an inner space, a fraction, a
  // hex prefix and a percent escape, which is not decoded first. The lowest value is written as
  // -2147483647 - 1 because 2147483648 by itself does not fit a 32-bit int.
  const Case cases[] = {{"12", true, 12},
                        {"+12", true, 12},
                        {"-12", true, -12},
                        {" 12 ", true, 12},
                        {"\t12\n", true, 12},
                        {"0012", true, 12},
                        {"2147483647", true, 2147483647},
                        {"-2147483648", true, -2147483647 - 1},
                        {"2147483648", false, 0},
                        {"99999999999999999999", false, 0},
                        {"abc", false, 0},
                        {"", false, 0},
                        {"+", false, 0},
                        {"1 2", false, 0},
                        {"1.5", false, 0},
                        {"0x10", false, 0},
                        {"%2012", false, 0},
                        {"--1", false, 0}};
  Numbers numbers;
  const auto& method = numbers.Methods()[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.converts) {
      ReflectionExtensions::InvokeWithNamedParameters(method, numbers, {{"n", c.text}});
      EXPECT_EQ(numbers.n32, c.value);
      // Each accepted text goes through the 64-bit method as well, which must arrive at the same
      // number.
      ReflectionExtensions::InvokeWithNamedParameters(numbers.Methods()[1], numbers,
                                                      {{"n", c.text}});
      EXPECT_EQ(numbers.n64, c.value);
    } else {
      // Refusals are tried on the 32-bit method alone: "2147483648" is out of range there but
      // would fit 64 bits.
      EXPECT_THROW(
          ReflectionExtensions::InvokeWithNamedParameters(method, numbers, {{"n", c.text}}),
          std::invalid_argument);
    }
  }
}

TEST(ReflectionExtensionsTest, MapsParametersByExactNameInDeclarationOrder) {
  // Take does nothing, because this test looks only at the mapped arguments and never invokes the
  // method.
  struct PairController : MethodController {
    void Take(std::string, std::int32_t) {}
    const ControllerMethodTable& Methods() const override {
      // "s" has no default, while "n" falls back to 3 when the request does not give it.
      static const ControllerMethodTable table{
          Method("take", &PairController::Take,
                 {ParameterSpec{"s"}, ParameterSpec{"n", std::int32_t{3}}})};
      return table;
    }
  } controller;
  const auto& method = controller.Methods()[0];
  const auto mapped =
      ReflectionExtensions::MapParameters(method, {{"n", "4"}, {"S", "x"}, {"other", "y"}});
  // The result has one slot for each declared parameter, in the order of the declaration and not
  // of the request: "n" came first but lands in slot 1. "other" names no parameter and gets no
  // slot.
  ASSERT_EQ(mapped.size(), 2u);
  // "S" differs from "s" in case, so it does not count as a value for it, and with no default the
  // slot stays empty.
  EXPECT_FALSE(mapped[0].has_value());
  // The given "4" wins over the default of 3 and is already converted to the parameter's type.
  EXPECT_EQ(mapped[1], ControllerArgument(std::int32_t{4}));
  // The text is passed on as it came: "%41" is not turned into "A" at this level.
  EXPECT_EQ(ReflectionExtensions::MapParameters(method, {{"s", "%41"}})[0],
            ControllerArgument(std::string("%41")));
}

TEST(ReflectionExtensionsTest, NestsTheMethodsOwnFailure) {
  struct Failing : MethodController {
    void Fail() { throw std::runtime_error("inner failure"); }
    const ControllerMethodTable& Methods() const override {
      static const ControllerMethodTable table{Method("fail", &Failing::Fail, {})};
      return table;
    }
  } controller;
  // A plain runtime_error that got through unwrapped would miss the catch below and fail the test.
  try {
    ReflectionExtensions::InvokeWithNamedParameters(controller.Methods()[0], controller, {});
    FAIL() << "no failure";
  } catch (const TargetInvocationError& e) {
    EXPECT_STREQ(e.what(), "Exception has been thrown by the target of an invocation.");
    // what() carries the outer message only. FailureFullText also walks to the nested failure and
    // joins the two with " ---> ".
    EXPECT_EQ(FailureFullText(e),
              "Exception has been thrown by the target of an invocation. ---> inner failure");
  }
}

}  // namespace
}  // namespace quillfen
