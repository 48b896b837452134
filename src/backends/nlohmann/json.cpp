// ParseJson on nlohmann's SAX reader, building JsonValue directly, and WriteJson on its
// ordered_json. Reading stays linear in the text: no tree of the library's own, a hash index
// for the member names of a large object, and the depth refused the moment it is reached.

#include "platform/json.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen {
namespace {

using Ordered = nlohmann::ordered_json;

// An object with more members than this gets a hash index of its names; a smaller one is
// searched in place, which is faster for the few members a document usually has.
constexpr std::size_t kIndexedObjectMembers = 16;

// "line 2, column 7" of the byte at `offset`, counting from 1 as editors do.
std::string PositionOf(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

// What went wrong, in the library's words up to where it would quote the text it read: the
// input may hold a secret right beside the fault.
std::string KindOf(const nlohmann::detail::exception& error) {
  if (error.id == 406) return "number out of range";
  if (error.id < 101 || error.id > 103) return "error " + std::to_string(error.id);
  std::string_view what = error.what();
  if (const std::size_t quoted = what.find("; last read: '"); quoted != std::string_view::npos) {
    what = what.substr(0, quoted);
  }
  if (const std::size_t kind = what.find("syntax error"); kind != std::string_view::npos) {
    what = what.substr(kind);
  } else if (const std::size_t colon = what.find(": "); colon != std::string_view::npos) {
    what = what.substr(colon + 2);
  }
  return std::string(what);
}

// Where each member of a large object sits, by name: an open-addressing table of positions in
// the member list (not of names, so the list may grow and move). Half empty at most.
class NameIndex {
 public:
  // The position of the member called `name`, or members.size() after taking that as the
  // position of the member about to be added under that name.
  std::size_t FindOrAdd(const JsonValue::Object& members, std::string_view name) {
    if ((members.size() + 1) * 2 > slots_.size()) Rebuild(members);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(name)&mask;; slot = (slot + 1) & mask) {
      const std::uint32_t held = slots_[slot];
      if (held == kFree) {
        slots_[slot] = static_cast<std::uint32_t>(members.size());
        return members.size();
      }
      if (members[held].first == name) return held;
    }
  }

 private:
  static constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();

  // Every name in the list is distinct, so positions go in without comparing names.
  void Rebuild(const JsonValue::Object& members) {
    std::size_t size = 64;
    while (size < (members.size() + 1) * 4) size *= 2;
    slots_.assign(size, kFree);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::size_t slot = std::hash<std::string_view>{}(members[i].first) & mask;
      while (slots_[slot] != kFree) slot = (slot + 1) & mask;
      slots_[slot] = static_cast<std::uint32_t>(i);
    }
  }

  std::vector<std::uint32_t> slots_;
};

// Builds the document as the reader reports it. Containers being filled sit on `open_`; a
// finished value goes into the innermost open container, or becomes the document.
class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  bool null() { return Add(JsonValue(nullptr)); }
  bool boolean(bool value) { return Add(JsonValue(value)); }
  bool number_integer(std::int64_t value) { return Add(JsonValue(value)); }
  bool number_unsigned(std::uint64_t value) {
    // Beyond the int64 range only a double can carry the value, approximately.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Add(JsonValue(static_cast<double>(value)));
    }
    return Add(JsonValue(static_cast<std::int64_t>(value)));
  }
  bool number_float(double value, const std::string& /*raw*/) { return Add(JsonValue(value)); }
  bool string(std::string& value) { return Add(JsonValue(std::move(value))); }
  bool binary(Ordered::binary_t& /*value*/) {
    error_ = "JSON text holds a value of no JSON kind";
    return false;
  }

  bool start_object(std::size_t /*members*/) { return Open(JsonValue(JsonValue::Object{})); }
  bool key(std::string& name) {
    open_.back().key = std::move(name);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t /*items*/) { return Open(JsonValue(JsonValue::Array{})); }
  bool end_array() { return Close(); }

  bool parse_error(std::size_t position, const std::string& /*lastToken*/,
                   const nlohmann::detail::exception& error) {
    // The reader's position is one past the byte it stopped at.
    error_ = "malformed JSON text at " + PositionOf(text_, position == 0 ? 0 : position - 1) +
             ": " + KindOf(error);
    return false;
  }

  // The document, or JsonError with what stopped the reading.
  JsonValue Take(bool read) {
    if (!read || !open_.empty()) {
      throw JsonError(error_.empty() ? "malformed JSON text" : error_);
    }
    return std::move(document_);
  }

 private:
  struct Container {
    JsonValue value;
    std::string key;  // the name of the member whose value comes next
    NameIndex index;  // used once the object is large
  };

  bool Open(JsonValue container) {
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      error_ = "JSON text nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    open_.push_back({std::move(container), {}, {}});
    return true;
  }

  bool Close() {
    JsonValue done = std::move(open_.back().value);
    open_.pop_back();
    return Add(std::move(done));
  }

  bool Add(JsonValue value) {
    if (open_.empty()) {
      document_ = std::move(value);
      return true;
    }
    Container& into = open_.back();
    if (into.value.IsArray()) {
      into.value.AsArray().push_back(std::move(value));
      return true;
    }
    AddMember(into, std::move(value));
    return true;
  }

  // A repeated name keeps its first place and takes the last value, as a map would.
  static void AddMember(Container& into, JsonValue value) {
    JsonValue::Object& members = into.value.AsObject();
    const std::size_t place = members.size() < kIndexedObjectMembers
                                  ? Search(members, into.key)
                                  : into.index.FindOrAdd(members, into.key);
    if (place < members.size()) {
      members[place].second = std::move(value);
      return;
    }
    members.emplace_back(std::move(into.key), std::move(value));
  }

  static std::size_t Search(const JsonValue::Object& members, std::string_view name) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].first == name) return i;
    }
    return members.size();
  }

  std::string_view text_;
  std::vector<Container> open_;
  JsonValue document_;
  std::string error_;
};

Ordered ToOrdered(const JsonValue& value) {
  switch (value.Kind()) {
    case JsonKind::Null:
      return Ordered(nullptr);
    case JsonKind::Bool:
      return Ordered(value.AsBool());
    case JsonKind::Integer:
      return Ordered(value.AsInteger());
    case JsonKind::Double:
      return Ordered(value.AsDouble());
    case JsonKind::String:
      return Ordered(value.AsString());
    case JsonKind::Array: {
      Ordered items = Ordered::array();
      for (const JsonValue& item : value.AsArray()) items.push_back(ToOrdered(item));
      return items;
    }
    case JsonKind::Object: {
      Ordered members = Ordered::object();
      // Written member by member so a repeated name stays repeated rather than merged.
      for (const auto& [name, member] : value.AsObject()) {
        members.get_ref<Ordered::object_t&>().emplace_back(name, ToOrdered(member));
      }
      return members;
    }
  }
  throw JsonError("JSON value of unknown kind");
}

}  // namespace

JsonValue ParseJson(std::string_view text) {
  Builder builder(text);
  const bool read = Ordered::sax_parse(text.begin(), text.end(), &builder);
  return builder.Take(read);
}

std::string WriteJson(const JsonValue& value) {
  return ToOrdered(value).dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

}  // namespace quillfen
