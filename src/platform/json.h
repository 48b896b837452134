#pragma once
// Plain JSON values and the analytics property bag. Parsing and writing live in quillfen_json.
//   JsonObject props; props.Add("fromBackground", true); log.Info(props.ToJson());
//   JsonValue doc = ParseJson(R"({"a":1})"); doc.Find("a")->AsInteger();

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillfen {

// Malformed JSON text, text of the wrong shape, or a value read as the wrong kind.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class JsonKind { Null, Bool, Integer, Double, String, Array, Object };

// A JSON document. Integers and doubles are distinct kinds so a written integer stays an
// integer; object members keep their order (a parsed document keeps the text's order).
class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;

  JsonValue() noexcept = default;
  JsonValue(std::nullptr_t) noexcept {}
  // Constrained so that pointers never turn into booleans.
  template <std::same_as<bool> B>
  JsonValue(B value) : value_(value) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) JsonValue(I value) : value_(ToInt64(value)) {}
  JsonValue(double value) : value_(value) {}
  JsonValue(const char* value) : value_(std::string(value)) {}
  JsonValue(std::string_view value) : value_(std::string(value)) {}
  JsonValue(std::string value) : value_(std::move(value)) {}
  JsonValue(Array value) : value_(std::move(value)) {}
  JsonValue(Object value) : value_(std::move(value)) {}

  JsonKind Kind() const { return static_cast<JsonKind>(value_.index()); }
  bool IsNull() const { return Kind() == JsonKind::Null; }
  bool IsBool() const { return Kind() == JsonKind::Bool; }
  bool IsInteger() const { return Kind() == JsonKind::Integer; }
  bool IsDouble() const { return Kind() == JsonKind::Double; }
  bool IsNumber() const { return IsInteger() || IsDouble(); }
  bool IsString() const { return Kind() == JsonKind::String; }
  bool IsArray() const { return Kind() == JsonKind::Array; }
  bool IsObject() const { return Kind() == JsonKind::Object; }

  // Each throws JsonError when the value is of another kind.
  bool AsBool() const { return Get<bool>("a boolean"); }
  std::int64_t AsInteger() const { return Get<std::int64_t>("an integer"); }
  // Integers are accepted too.
  double AsDouble() const {
    if (IsInteger()) return static_cast<double>(std::get<std::int64_t>(value_));
    return Get<double>("a number");
  }
  const std::string& AsString() const { return Get<std::string>("a string"); }
  const Array& AsArray() const { return Get<Array>("an array"); }
  Array& AsArray() { return Get<Array>("an array"); }
  const Object& AsObject() const { return Get<Object>("an object"); }
  Object& AsObject() { return Get<Object>("an object"); }

  // The first member of that name, or nullptr; nullptr as well when this is not an object.
  const JsonValue* Find(std::string_view name) const {
    if (!IsObject()) return nullptr;
    for (const auto& member : std::get<Object>(value_)) {
      if (member.first == name) return &member.second;
    }
    return nullptr;
  }

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  template <std::integral I>
  static std::int64_t ToInt64(I value) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw JsonError("integer does not fit a JSON integer: " + std::to_string(value));
      }
    }
    return static_cast<std::int64_t>(value);
  }

  template <class T, class Self>
  static auto& GetFrom(Self& self, const char* what) {
    auto* held = std::get_if<T>(&self.value_);
    if (held == nullptr) throw JsonError(std::string("JSON value is not ") + what);
    return *held;
  }
  template <class T>
  const T& Get(const char* what) const {
    return GetFrom<T>(*this, what);
  }
  template <class T>
  T& Get(const char* what) {
    return GetFrom<T>(*this, what);
  }

  // Alternative order matches JsonKind.
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Object> value_;
};

// Throws JsonError on malformed text (the message says where). More than kMaxJsonDepth
// nested levels are refused too, so hostile input cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 256;
JsonValue ParseJson(std::string_view text);

// Compact text, no white space; non-ASCII is written as UTF-8, control characters escaped.
// Invalid UTF-8 in a string becomes U+FFFD; a NaN or infinite double becomes null.
std::string WriteJson(const JsonValue& value);

// The analytics property bag: member names in insertion order, values strings, booleans,
// integers, floating-point numbers or nested objects. Bags are small, so lookups are linear.
class JsonObject {
 public:
  using Member = JsonValue::Member;
  using const_iterator = JsonValue::Object::const_iterator;

  JsonObject() = default;
  // Throws JsonError when `value` is not an object or holds a null or an array.
  static JsonObject FromValue(const JsonValue& value);

  // Throws std::invalid_argument when `name` is already a member.
  template <class V>
  void Add(std::string name, V&& value) {
    AddValue(std::move(name), MakeValue(std::forward<V>(value)));
  }
  // Replaces the value of an existing member in place, else appends.
  template <class V>
  void Set(std::string name, V&& value) {
    SetValue(std::move(name), MakeValue(std::forward<V>(value)));
  }

  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  const JsonValue* Find(std::string_view name) const;
  // Throws std::out_of_range when `name` is not a member.
  const JsonValue& Get(std::string_view name) const;
  // Whether a member was removed.
  bool Remove(std::string_view name);

  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }

  JsonValue ToValue() const { return JsonValue(members_); }
  // Compact JSON text, as WriteJson writes it.
  std::string ToJson() const;

  friend bool operator==(const JsonObject&, const JsonObject&) = default;

 private:
  // A string literal must bind here, not to the bool overload.
  static JsonValue MakeValue(const char* value) { return JsonValue(value); }
  static JsonValue MakeValue(std::string_view value) { return JsonValue(value); }
  static JsonValue MakeValue(std::string value) { return JsonValue(std::move(value)); }
  template <std::same_as<bool> B>
  static JsonValue MakeValue(B value) {
    return JsonValue(value);
  }
  template <std::integral I>
  requires(!std::same_as<I, bool>) static JsonValue MakeValue(I value) { return JsonValue(value); }
  static JsonValue MakeValue(double value) { return JsonValue(value); }
  static JsonValue MakeValue(const JsonObject& value) { return value.ToValue(); }
  // For copying members between bags; throws std::invalid_argument for a null or an array.
  static JsonValue MakeValue(const JsonValue& value);

  void AddValue(std::string name, JsonValue value);
  void SetValue(std::string name, JsonValue value);

  JsonValue::Object members_;
};

}  // namespace quillfen
