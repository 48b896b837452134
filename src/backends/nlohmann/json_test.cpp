/*
 * Checks JSON handling at three levels: records read and written through their kJsonFields tables,
 * the JsonObject property bag, and the ParseJson and WriteJson pair. The record structs come first
 * because the reading tests share them, with Doc as the main subject. Most rules are pinned by
 * exact output text or by comparing whole records, so a change in member order, spacing or number
 * format fails here. Larger groups of inputs sit in case tables whose loops name the current case
 * through SCOPED_TRACE. The tests share no mutable state and can run in any order.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/json_record.h"

namespace quillfen {
namespace {

// Both members are optional, so a test can tell an absent member (nullopt) from an empty one, and
// the defaulted comparison keeps that difference.
struct Ids {
  std::optional<std::string> acc_id;
  std::optional<std::string> ext_id;
  static constexpr auto kJsonFields =
      std::tuple{JsonField("acc_id", &Ids::acc_id), JsonField("ext_id", &Ids::ext_id)};
  friend bool operator==(const Ids&, const Ids&) = default;
};

// With no fields, any two instances are equal, so comparing vectors of them checks only how many
// elements were read.
struct NoMembers {
  static constexpr std::tuple<> kJsonFields{};
  friend bool operator==(const NoMembers&, const NoMembers&) = default;
};

// Covers the field kinds that the reading rules treat differently: optional and plain text, a
// 32-bit integer, a nested record, and arrays of records. Every member has a default, which is
// what a test sees when the reader leaves a field alone.
struct Doc {
  std::optional<std::string> text;
  std::string label;
  std::int32_t count = 0;
  std::optional<Ids> ids;
  std::vector<Ids> items;
  std::vector<NoMembers> links;
  std::optional<std::string> class_;
  // The table, not the C++ member name, decides the JSON name: class_ is read from and written as
  // "__class__". Its order is also the order of the written members.
  static constexpr auto kJsonFields =
      std::tuple{JsonField("text", &Doc::text),       JsonField("label", &Doc::label),
                 JsonField("count", &Doc::count),     JsonField("ids", &Doc::ids),
                 JsonField("items", &Doc::items),     JsonField("links", &Doc::links),
                 JsonField("__class__", &Doc::class_)};
  friend bool operator==(const Doc&, const Doc&) = default;
};

// Declares nothing of its own, so it reads through the base's table.
struct SameDoc : Doc {};

// This table hides the one inherited from Doc, so it has to start with the base's entries; with
// "extra" alone, "text" and the others would be ignored as undeclared.
struct ExtendedDoc : Doc {
  std::optional<std::string> extra;
  static constexpr auto kJsonFields =
      std::tuple_cat(Doc::kJsonFields, std::tuple{JsonField("extra", &ExtendedDoc::extra)});
};

struct VoidResult {
  std::string msg;
  static constexpr auto kJsonFields = std::tuple{JsonField("msg", &VoidResult::msg)};
};

// NoRecord means an empty optional without an exception, which is kept apart from Throws: "" gives
// the first, while two spaces give the second.
enum class Outcome { Record, NoRecord, Throws };

struct ReadCase {
  const char* name;
  const char* text;
  Outcome outcome;
  // Applied to a default Doc to give the expected record; nullptr leaves every default.
  void (*expect)(Doc&);
};

// Each row is one input with its outcome. The expect lambdas capture nothing, which is what lets
// them convert to the plain function pointer in ReadCase.
TEST(ReadJsonRecord, FollowsTheMatchingRules) {
  const ReadCase kCases[] = {
      {"empty text gives no record", "", Outcome::NoRecord, nullptr},
      {"malformed text throws", R"({"text":)", Outcome::Throws, nullptr},
      {"white space only is malformed", "  ", Outcome::Throws, nullptr},
      {"trailing garbage is malformed", R"({"text":"a"} x)", Outcome::Throws, nullptr},
      {"top-level array throws", R"([{"text":"a"}])", Outcome::Throws, nullptr},
      {"top-level number throws", "42", Outcome::Throws, nullptr},
      {"top-level string throws", R"("text")", Outcome::Throws, nullptr},
      {"top-level null throws", "null", Outcome::Throws, nullptr},
      {"empty object keeps every default", "{}", Outcome::Record, nullptr},
      {"members fill fields of the same name",
       R"({"text":"a","label":"b","count":7,"__class__":"c"})", Outcome::Record,
       [](Doc& d) {
         d.text = "a";
         d.label = "b";
         d.count = 7;
         d.class_ = "c";
       }},
      {"names are case-sensitive", R"({"Text":"a","LABEL":"b","Count":7})", Outcome::Record,
       nullptr},
      {"undeclared members are ignored", R"({"other":{"x":[1]},"text":"a"})", Outcome::Record,
       [](Doc& d) { d.text = "a"; }},
      {"empty text is present, not absent", R"({"text":""})", Outcome::Record,
       [](Doc& d) { d.text = ""; }},
      {"null text stays absent", R"({"text":null,"label":null})", Outcome::Record, nullptr},
      {"integer in a text field is its JSON text", R"({"text":1700000000})", Outcome::Record,
       [](Doc& d) { d.text = "1700000000"; }},
      {"boolean in a text field is its JSON text", R"({"text":true,"label":false})",
       Outcome::Record,
       [](Doc& d) {
         // Both text fields take the rendered value, the optional one and the plain one alike.
         d.text = "true";
         d.label = "false";
       }},
      {"double in a text field is its JSON text", R"({"text":1.5})", Outcome::Record,
       [](Doc& d) { d.text = "1.5"; }},
      {"object in a text field is its compact JSON text", R"({"text":{ "a" : [1, 2] }})",
       Outcome::Record, [](Doc& d) { d.text = R"({"a":[1,2]})"; }},
      {"escapes and non-ASCII are decoded", R"({"text":"caf\u00e9 \"q\"\n\\"})", Outcome::Record,
       [](Doc& d) { d.text = "caf\xc3\xa9 \"q\"\n\\"; }},
      {"negative integer", R"({"count":-5})", Outcome::Record, [](Doc& d) { d.count = -5; }},
      {"integer beyond int32 keeps the default", R"({"count":3000000000})", Outcome::Record,
       nullptr},
      {"string in an integer field keeps the default", R"({"count":"7"})", Outcome::Record,
       nullptr},
      {"double in an integer field keeps the default", R"({"count":7.0})", Outcome::Record,
       nullptr},
      {"nested record", R"({"ids":{"acc_id":"A","ext_id":"E"}})", Outcome::Record,
       [](Doc& d) {
         d.ids = Ids{"A", "E"};
       }},
      {"nested record with a member missing", R"({"ids":{"ext_id":"E","x":1}})", Outcome::Record,
       [](Doc& d) {
         // The missing acc_id stays absent and the undeclared "x" is skipped, yet the record
         // itself counts as present.
         d.ids = Ids{std::nullopt, "E"};
       }},
      {"empty nested object is a record", R"({"ids":{}})", Outcome::Record,
       [](Doc& d) { d.ids = Ids{}; }},
      {"null nested record stays absent", R"({"ids":null})", Outcome::Record, nullptr},
      {"string where a record is declared keeps the default", R"({"ids":"x"})", Outcome::Record,
       nullptr},
      {"array of records", R"({"items":[{"acc_id":"A"},{"ext_id":"E"}]})", Outcome::Record,
       [](Doc& d) {
         d.items = {Ids{"A", std::nullopt}, Ids{std::nullopt, "E"}};
       }},
      {"array element of the wrong kind stays default", R"({"items":[1,{"acc_id":"A"}]})",
       Outcome::Record,
       [](Doc& d) {
         // The element 1 is not dropped but becomes a default Ids, so later elements keep their
         // positions: {"acc_id":"A"} stays at index 1.
         d.items = {Ids{}, Ids{"A", std::nullopt}};
       }},
      {"object where an array is declared keeps the default", R"({"items":{"acc_id":"A"}})",
       Outcome::Record, nullptr},
      {"records without members accept any object", R"({"links":[{"href":"x","n":[1]},{}]})",
       Outcome::Record,
       [](Doc& d) {
         // Two objects in, two records out, although their members are ignored.
         d.links = {NoMembers{}, NoMembers{}};
       }},
      {"a repeated member takes its last value", R"({"text":"a","text":"b"})", Outcome::Record,
       [](Doc& d) { d.text = "b"; }},
  };
  for (const ReadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    switch (c.outcome) {
      case Outcome::Throws:
        EXPECT_THROW(ReadJsonRecord<Doc>(c.text), JsonError);
        break;
      case Outcome::NoRecord:
        EXPECT_EQ(ReadJsonRecord<Doc>(c.text), std::nullopt);
        break;
      case Outcome::Record: {
        const std::optional<Doc> doc = ReadJsonRecord<Doc>(c.text);
        // Fatal on purpose: dereferencing an empty optional below would be undefined behaviour. It
        // ends the whole test, so later rows do not run.
        ASSERT_TRUE(doc.has_value());
        // Starting from a default Doc means every row also checks the fields it does not mention.
        // For {"count":3000000000} nothing is applied, so count must still be 0.
        Doc expected;
        if (c.expect != nullptr) c.expect(expected);
        EXPECT_EQ(*doc, expected);
        break;
      }
    }
  }
}

// An empty table relaxes only the members; the top level must still be an object, so "[]" throws.
TEST(ReadJsonRecord, RecordWithoutMembersAcceptsAnyObject) {
  EXPECT_TRUE(ReadJsonRecord<NoMembers>(R"({"a":1,"b":{"c":[]}})").has_value());
  EXPECT_THROW(ReadJsonRecord<NoMembers>("[]"), JsonError);
}

TEST(ReadJsonRecord, DerivedRecordReadsThroughTheBaseTable) {
  // The same text serves both types: "extra" is undeclared for SameDoc and ignored there, but
  // fills a field of ExtendedDoc.
  const char* text = R"({"text":"a","ids":{"ext_id":"E"},"extra":"x"})";
  const std::optional<SameDoc> same = ReadJsonRecord<SameDoc>(text);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->text, "a");
  ASSERT_TRUE(same->ids.has_value());
  EXPECT_EQ(same->ids->ext_id, "E");

  const std::optional<ExtendedDoc> extended = ReadJsonRecord<ExtendedDoc>(text);
  ASSERT_TRUE(extended.has_value());
  EXPECT_EQ(extended->text, "a");
  EXPECT_EQ(extended->extra, "x");
}

// The bytes add up as 2 braces, 5 for "msg" with its quotes, 1 colon and 9 for "Success" with its
// quotes, so a single added space would fail.
TEST(WriteJsonRecord, VoidResultIsExactlySeventeenBytes) {
  const std::string text = WriteJsonRecord(VoidResult{"Success"});
  EXPECT_EQ(text, R"({"msg":"Success"})");
  EXPECT_EQ(text.size(), 17u);
}

// An absent optional is written as null rather than left out, and null reads back as absent, which
// is what makes the round trip at the end exact.
TEST(WriteJsonRecord, WritesEveryFieldInTableOrderAndReadsBack) {
  const Doc doc{.text = std::nullopt,
                .label = "l\xc3\xa9",
                .count = -3,
                .ids = Ids{"A", std::nullopt},
                .items = {Ids{std::nullopt, "E"}},
                .links = {NoMembers{}},
                .class_ = "c"};
  const std::string text = WriteJsonRecord(doc);
  // The expected text is split because a raw string literal does not process escapes; the two
  // bytes of the accented letter need an ordinary literal between the raw ones.
  EXPECT_EQ(text, R"({"text":null,"label":"l)"
                  "\xc3\xa9"
                  R"(","count":-3,"ids":{"acc_id":"A","ext_id":null},)"
                  R"("items":[{"acc_id":null,"ext_id":"E"}],"links":[{}],"__class__":"c"})");
  EXPECT_EQ(ReadJsonRecord<Doc>(text), doc);
}

TEST(JsonObject, AddRefusesAnExistingNameAndKeepsTheFirstValue) {
  JsonObject bag;
  bag.Add("gameName", "first");
  EXPECT_THROW(bag.Add("gameName", "second"), std::invalid_argument);
  EXPECT_EQ(bag.Get("gameName").AsString(), "first");
  EXPECT_EQ(bag.size(), 1u);
}

// Replacing "a" also changes its kind from integer to string, and it still comes first; "c" is new
// and goes last.
TEST(JsonObject, SetReplacesInPlaceOrAppends) {
  JsonObject bag;
  bag.Add("a", 1);
  bag.Add("b", 2);
  bag.Set("a", "one");
  bag.Set("c", 3.5);
  EXPECT_EQ(bag.ToJson(), R"({"a":"one","b":2,"c":3.5})");
}

// In C++ a string literal converts to bool by a built-in conversion, which overload resolution
// prefers to constructing a std::string or std::string_view. Without care in the overloads, "text"
// would be stored as true.
TEST(JsonObject, StringLiteralIsAStringNotABoolean) {
  JsonObject bag;
  bag.Add("k", "text");
  bag.Add("flag", true);
  bag.Add("view", std::string_view("sv"));
  EXPECT_EQ(bag.Get("k").Kind(), JsonKind::String);
  EXPECT_EQ(bag.Get("flag").Kind(), JsonKind::Bool);
  EXPECT_EQ(bag.ToJson(), R"({"k":"text","flag":true,"view":"sv"})");
}

TEST(JsonObject, KeepsInsertionOrderAcrossRemove) {
  JsonObject bag;
  for (const char* name : {"zeta", "alpha", "mid", "beta"}) bag.Add(name, name);
  EXPECT_TRUE(bag.Remove("mid"));
  EXPECT_FALSE(bag.Remove("mid"));
  EXPECT_FALSE(bag.Has("mid"));
  // A removed name may be added again, but it does not get its old place back: "mid" now follows
  // "beta".
  bag.Add("mid", 0);
  std::vector<std::string> names;
  for (const auto& [name, value] : bag) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "alpha", "beta", "mid"}));
  EXPECT_EQ(bag.Find("nope"), nullptr);
  EXPECT_THROW(bag.Get("nope"), std::out_of_range);
}

TEST(JsonObject, NestsObjectsByValue) {
  JsonObject screen;
  screen.Add("width", 1920);
  screen.Add("density", 2.0);
  JsonObject context;
  context.Add("screen", screen);
  screen.Set("width", 1);  // the bag holds its own copy
  EXPECT_EQ(context.ToJson(), R"({"screen":{"width":1920,"density":2.0}})");
  // The nested value converts back into a bag, and its width is still 1920 after the change to the
  // original.
  EXPECT_EQ(JsonObject::FromValue(context.Get("screen")).Get("width").AsInteger(), 1920);
}

TEST(JsonObject, CopiesMembersBetweenBagsButRefusesNullAndArrays) {
  JsonObject traits;
  traits.Add("userName", "u");
  // Nine billion does not fit in 32 bits, so the value has to travel as a 64-bit integer.
  traits.Add("count", std::int64_t{9'000'000'000});
  JsonObject merged;
  for (const auto& [name, value] : traits) merged.Add(name, value);
  EXPECT_EQ(merged, traits);
  // The bag's own calls report std::invalid_argument, whereas FromValue below reports JsonError.
  // In that last case the array lies one object down, so the check has to descend to find it.
  EXPECT_THROW(merged.Add("n", JsonValue(nullptr)), std::invalid_argument);
  EXPECT_THROW(merged.Set("a", JsonValue(JsonValue::Array{})), std::invalid_argument);
  EXPECT_THROW(JsonObject::FromValue(ParseJson(R"({"a":{"b":[1]}})")), JsonError);
}

TEST(JsonObject, RendersNonAsciiAndEscapes) {
  JsonObject bag;
  bag.Add("na\"me", "Zo\xc3\xab \"q\" \\ / \n\t\x01 \xe2\x82\xac");
  EXPECT_EQ(bag.ToJson(),
            "{\"na\\\"me\":\"Zo\xc3\xab \\\"q\\\" \\\\ / \\n\\t\\u0001 \xe2\x82\xac\"}");
  EXPECT_EQ(JsonObject{}.ToJson(), "{}");
}

// The lone byte 0xFF is never valid UTF-8. WriteJson asks the library to replace it with U+FFFD,
// the bytes EF BF BD, instead of throwing, so rendering such a bag still succeeds.
TEST(JsonObject, InvalidUtf8RendersAsReplacementCharacter) {
  JsonObject bag;
  bag.Add("k", "a\xff");
  EXPECT_EQ(bag.ToJson(), "{\"k\":\"a\xef\xbf\xbd\"}");
}

TEST(Json, NumbersKeepTheirKindThroughParseAndWrite) {
  // A fraction or an exponent makes a number a double even when its value is whole, as in 1.0 and
  // 1e3. The last two integers straddle the int64 range: 9223372036854775807 is its maximum and
  // stays an integer, while 18446744073709551615 is beyond it and becomes an approximate double.
  const JsonValue value =
      ParseJson("[1, -2, 0, 1.0, 2.5, -0.125, 9223372036854775807, 1e3, 18446744073709551615]");
  const std::vector<JsonKind> kinds = {JsonKind::Integer, JsonKind::Integer, JsonKind::Integer,
                                       JsonKind::Double,  JsonKind::Double,  JsonKind::Double,
                                       JsonKind::Integer, JsonKind::Double,  JsonKind::Double};
  ASSERT_EQ(value.AsArray().size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(value.AsArray()[i].Kind(), kinds[i]);
  }
  EXPECT_EQ(value.AsArray()[6].AsInteger(), INT64_MAX);
  EXPECT_EQ(WriteJson(value),
            "[1,-2,0,1.0,2.5,-0.125,9223372036854775807,1000.0,1.8446744073709552e+19]");
  // Doubles are written with a fraction or an exponent, 1e3 as 1000.0, so they parse as doubles
  // again and the kinds survive the round trip.
  EXPECT_EQ(ParseJson(WriteJson(value)), value);
}

TEST(Json, ParseKeepsMemberOrderAndWritesCompactly) {
  const JsonValue value = ParseJson(" {\n \"z\" : 1 , \"a\" : [ true , null , \"x\" ] } ");
  EXPECT_EQ(WriteJson(value), R"({"z":1,"a":[true,null,"x"]})");
  ASSERT_NE(value.Find("a"), nullptr);
  // The accessors do not convert to text, so an integer read as a string throws; reading an
  // integer as a double is allowed.
  EXPECT_THROW(value.Find("z")->AsString(), JsonError);
  EXPECT_EQ(value.Find("z")->AsDouble(), 1.0);
}

TEST(Json, RefusesNestingBeyondTheLimit) {
  // nested(2) gives "[[]]", so the text is well formed at any depth and only the limit can make it
  // fail.
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_NO_THROW(ParseJson(nested(kMaxJsonDepth)));
  EXPECT_THROW(ParseJson(nested(kMaxJsonDepth + 1)), JsonError);
  EXPECT_THROW(ParseJson(nested(100000)), JsonError);
}

// The limit holds while reading: a document that is all openings (never closed, so the reader
// would report its end first) is refused at the level that is one too deep.
TEST(Json, RefusesNestingAtTheLevelThatIsTooDeep) {
  const std::string objects = [] {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += R"({"a":)";
    return text;
  }();
  // One text per container kind, since arrays and objects enter the reader through different
  // callbacks.
  for (const std::string& text : {std::string(1'000'000, '['), objects}) {
    // Only the first 8 characters go into the trace; the full text is about a million or more.
    SCOPED_TRACE(text.substr(0, 8));
    try {
      ParseJson(text);
      ADD_FAILURE() << "no error";
    } catch (const JsonError& error) {
      // The wording matters, because an error about the unexpected end of the text would be a
      // JsonError too.
      EXPECT_NE(std::string(error.what()).find("deeper than 256 levels"), std::string::npos)
          << error.what();
    }
  }
}

// A token or a key may stand right beside the fault, so an error says where and what went
// wrong and never repeats the text it read.
TEST(Json, ErrorsNameThePositionAndKindButNeverQuoteTheText) {
  struct Case {
    const char* name;
    std::string text;
    const char* position;
    const char* kind;
  };
  // Columns count bytes from 1 and point at the byte where reading stopped. In the first row the
  // brace, the quoted name, the colon and the opening quote fill columns 1 to 17 and SECRET fills
  // 18 to 23, so the control character is at 24. A token that is complete but wrong is reported at
  // its last byte: 1e999999 spans columns 7 to 14, giving 14. An unterminated string is reported
  // just past the end of the text.
  const Case kCases[] = {
      {"control character in a string", "{\"access_token\":\"SECRET\x01\"}", "line 1, column 24",
       "control character"},
      {"unterminated string", "{\n  \"cacheKey\": \"SECRET", "line 2, column 22",
       "missing closing quote"},
      {"bad literal", "{\"k\": SECRET}", "line 1, column 7", "invalid literal"},
      {"bad escape", R"({"k":"SECRET\q"})", "line 1, column 14", "after backslash"},
      {"number too large", "{\"k\": 1e999999}", "line 1, column 14", "number out of range"},
      {"invalid UTF-8", "{\"k\":\"SECRET\xff\"}", "line 1, column 13", "UTF-8"},
      {"missing comma", "{\"k\":1 \"SECRET\":2}", "line 1, column 15", "unexpected string"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      ParseJson(c.text);
      ADD_FAILURE() << "no error";
    } catch (const JsonError& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
      // The oversized number holds no SECRET, so its digits are searched for separately.
      EXPECT_EQ(message.find("999999"), std::string::npos) << message;
      EXPECT_NE(message.find(c.position), std::string::npos) << message;
      EXPECT_NE(message.find(c.kind), std::string::npos) << message;
    }
  }
}

TEST(Json, ARepeatedMemberKeepsItsPlaceAndTakesTheLastValue) {
  // object(3, tail) writes m0 to m2, each followed by a comma, and then the tail, so the tail must
  // not be empty or the text would be malformed.
  const auto object = [](int members, const std::string& tail) {
    std::string text = "{";
    for (int i = 0; i < members; ++i)
      text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return text + tail + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    std::size_t members;
    const char* repeated;
    std::int64_t value;
    std::size_t place;
  };
  // The sizes lie on both sides of the 16 members up to which names are searched in place. With
  // 100 members the hash index is also rebuilt on the way, from 128 slots to 512 when the 65th is
  // added, so the positions it holds must survive growth. Places count from 0, hence the new name
  // after 40 members lands at 40.
  const Case kCases[] = {
      {"small object", object(3, R"("m1":-1)"), 3, "m1", -1, 1},
      {"large object, first member", object(100, R"("m0":-1)"), 100, "m0", -1, 0},
      {"large object, last member", object(100, R"("m99":-1)"), 100, "m99", -1, 99},
      {"large object, repeated twice", object(40, R"("m20":-1,"m20":-2)"), 40, "m20", -2, 20},
      {"a new name after many", object(40, R"("x":-1)"), 41, "x", -1, 40},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const JsonValue value = ParseJson(c.text);
    const JsonValue::Object& members = value.AsObject();
    // Fatal, so that indexing with c.place below stays in range.
    ASSERT_EQ(members.size(), c.members);
    EXPECT_EQ(members[c.place].first, c.repeated);
    EXPECT_EQ(members[c.place].second.AsInteger(), c.value);
  }
  // Names are kept apart per object: the same name in a nested object is no repeat.
  const JsonValue nested = ParseJson(object(30, R"("m0":{"m0":1,"m1":2},"m1":{"m0":3})"));
  // The outer m0 and m1 first held 0 and 1; each is overwritten by a whole object once that object
  // closes, so a repeat may change the kind of a value as well.
  EXPECT_EQ(WriteJson(*nested.Find("m0")), R"({"m0":1,"m1":2})");
  EXPECT_EQ(WriteJson(*nested.Find("m1")), R"({"m0":3})");
}

}  // namespace
}  // namespace quillfen
