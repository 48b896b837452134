// ParseJson and WriteJson on nlohmann's ordered_json, which keeps members in text order.

#include "platform/json.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quillfen {
namespace {

using Ordered = nlohmann::ordered_json;

JsonValue FromOrdered(const Ordered& json, int depth) {
  if (depth >= kMaxJsonDepth) {
    throw JsonError("JSON text nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  switch (json.type()) {
    case Ordered::value_t::null:
    case Ordered::value_t::discarded:
      return JsonValue(nullptr);
    case Ordered::value_t::boolean:
      return JsonValue(json.get<bool>());
    case Ordered::value_t::number_integer:
      return JsonValue(json.get<std::int64_t>());
    case Ordered::value_t::number_unsigned: {
      const auto number = json.get<std::uint64_t>();
      // Beyond the int64 range only a double can carry the value, approximately.
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return JsonValue(static_cast<double>(number));
      }
      return JsonValue(static_cast<std::int64_t>(number));
    }
    case Ordered::value_t::number_float:
      return JsonValue(json.get<double>());
    case Ordered::value_t::string:
      return JsonValue(json.get_ref<const std::string&>());
    case Ordered::value_t::array: {
      JsonValue::Array items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(FromOrdered(item, depth + 1));
      return JsonValue(std::move(items));
    }
    case Ordered::value_t::object: {
      JsonValue::Object members;
      members.reserve(json.size());
      for (const auto& [name, value] : json.items()) {
        members.emplace_back(name, FromOrdered(value, depth + 1));
      }
      return JsonValue(std::move(members));
    }
    case Ordered::value_t::binary:
      break;
  }
  throw JsonError("JSON text holds a value of no JSON kind");
}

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
  Ordered json;
  try {
    json = Ordered::parse(text.begin(), text.end());
  } catch (const Ordered::exception& error) {
    throw JsonError(std::string("malformed JSON text: ") + error.what());
  }
  return FromOrdered(json, 0);
}

std::string WriteJson(const JsonValue& value) {
  return ToOrdered(value).dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

}  // namespace quillfen
