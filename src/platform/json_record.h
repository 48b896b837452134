#pragma once
// Records read from and written to JSON by exact member name, through a static field table.
//   struct Qx { std::optional<std::string> acc_id; std::optional<std::string> ext_id;
//     static constexpr auto kJsonFields =
//         std::tuple{JsonField("acc_id", &Qx::acc_id), JsonField("ext_id", &Qx::ext_id)}; };
//   std::optional<Qx> qx = ReadJsonRecord<Qx>(text);  std::string text = WriteJsonRecord(*qx);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace quillfen {

// One public field of a record and the JSON member it is read from and written to. The C++
// name is free, so a member such as "__class__" can live in a field that is not a reserved name.
template <class Record, class Member>
struct JsonField {
  constexpr JsonField(std::string_view jsonName, Member Record::*field)
      : name(jsonName), member(field) {}
  std::string_view name;
  Member Record::*member;
};

// A record declares `static constexpr auto kJsonFields = std::tuple{JsonField(...), ...};` in
// declaration order; `std::tuple<>{}` for a record without members. A derived record that adds
// no fields inherits its base's table; one that adds fields uses
// std::tuple_cat(Base::kJsonFields, std::tuple{...}).
template <class T>
concept JsonRecord = requires {
  std::tuple_size<std::remove_cvref_t<decltype(T::kJsonFields)>>::value;
};

namespace json_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class>
inline constexpr bool kUnsupported = false;

template <JsonRecord T>
void FillRecord(const JsonValue& object, T& record);

// Reads `value` into `field` and says whether it did. A value that does not fit the field
// leaves the field as it was (its default), as a missing member does, so one odd member never
// costs the rest of the document:
// - text: a string as is; a number, boolean, object or array as its compact JSON text
//   (1700000000 -> "1700000000"); null keeps the default;
// - integers: a JSON integer within the field's range; anything else keeps the default;
// - records: an object, member by member; any other kind keeps the default;
// - arrays: an array, element by element (an element that does not fit stays default-built);
// - std::optional<X>: null keeps it absent; otherwise present when X fits.
template <class T>
bool ReadField(const JsonValue& value, T& field) {
  if constexpr (std::is_same_v<T, JsonValue>) {
    field = value;
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.IsNull()) return false;
    field = value.IsString() ? value.AsString() : WriteJson(value);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.IsBool()) return false;
    field = value.AsBool();
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    if (!value.IsInteger()) return false;
    const std::int64_t number = value.AsInteger();
    if (!std::in_range<T>(number)) return false;
    field = static_cast<T>(number);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.IsNumber()) return false;
    field = static_cast<T>(value.AsDouble());
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (value.IsNull()) return false;
    typename T::value_type inner{};
    if (!ReadField(value, inner)) return false;
    field = std::move(inner);
    return true;
  } else if constexpr (IsVector<T>::value) {
    if (!value.IsArray()) return false;
    T items;
    items.reserve(value.AsArray().size());
    for (const JsonValue& element : value.AsArray()) {
      typename T::value_type item{};
      ReadField(element, item);
      items.push_back(std::move(item));
    }
    field = std::move(items);
    return true;
  } else if constexpr (JsonRecord<T>) {
    if (!value.IsObject()) return false;
    FillRecord(value, field);
    return true;
  } else {
    static_assert(kUnsupported<T>, "field type has no JSON reading");
  }
}

template <JsonRecord T>
void FillRecord(const JsonValue& object, T& record) {
  std::apply(
      [&](const auto&... fields) {
        (
            [&](const auto& field) {
              if (const JsonValue* value = object.Find(field.name)) {
                ReadField(*value, record.*(field.member));
              }
            }(fields),
            ...);
      },
      T::kJsonFields);
}

template <class T>
JsonValue WriteField(const T& field);

template <JsonRecord T>
JsonValue RecordValue(const T& record) {
  JsonValue::Object members;
  std::apply(
      [&](const auto&... fields) {
        (members.emplace_back(std::string(fields.name), WriteField(record.*(fields.member))), ...);
      },
      T::kJsonFields);
  return JsonValue(std::move(members));
}

template <class T>
JsonValue WriteField(const T& field) {
  if constexpr (std::is_same_v<T, JsonValue>) {
    return field;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                       std::is_integral_v<T>) {
    return JsonValue(field);
  } else if constexpr (std::is_floating_point_v<T>) {
    return JsonValue(static_cast<double>(field));
  } else if constexpr (IsOptional<T>::value) {
    return field ? WriteField(*field) : JsonValue(nullptr);
  } else if constexpr (IsVector<T>::value) {
    JsonValue::Array items;
    items.reserve(field.size());
    for (const auto& item : field) items.push_back(WriteField(item));
    return JsonValue(std::move(items));
  } else if constexpr (JsonRecord<T>) {
    return RecordValue(field);
  } else {
    static_assert(kUnsupported<T>, "field type has no JSON writing");
  }
}

}  // namespace json_detail

// A record filled from an object value; members it does not declare are ignored, declared
// members that are missing keep their defaults. Throws JsonError when `object` is not an object.
template <JsonRecord T>
T RecordFromJsonValue(const JsonValue& object) {
  if (!object.IsObject()) throw JsonError("JSON text is not an object");
  T record{};
  json_detail::FillRecord(object, record);
  return record;
}

// Empty text yields no record. Throws JsonError for malformed text and for text whose top
// level is not an object.
template <JsonRecord T>
std::optional<T> ReadJsonRecord(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return RecordFromJsonValue<T>(ParseJson(text));
}

// One member per field, in table order. An absent optional is written as null rather than
// left out, so every document of a record type has the same members and reads back as absent.
template <JsonRecord T>
JsonValue RecordToJsonValue(const T& record) {
  return json_detail::RecordValue(record);
}

// Compact JSON text of the record: {"msg":"Success"} for a record with one text field msg.
template <JsonRecord T>
std::string WriteJsonRecord(const T& record) {
  return WriteJson(RecordToJsonValue(record));
}

}  // namespace quillfen
