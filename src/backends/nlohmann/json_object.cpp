// The property bag's member bookkeeping; text rendering goes through WriteJson.

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace quillfen {
namespace {

// Recurses through nested objects, so a null or an array is refused at any depth: {"a":{"b":[1]}}
// fails at "b". Scalars and empty objects pass.
void CheckBagValue(const JsonValue& value) {
  switch (value.Kind()) {
    case JsonKind::Null:
      throw JsonError("a JSON object member cannot be null");
    case JsonKind::Array:
      throw JsonError("a JSON object member cannot be an array");
    case JsonKind::Object:
      for (const auto& member : value.AsObject()) CheckBagValue(member.second);
      break;
    default:
      break;
  }
}

}  // namespace

JsonObject JsonObject::FromValue(const JsonValue& value) {
  // This check is needed as well as CheckBagValue, which accepts a bare scalar such as 42 because
  // a scalar is a valid member value.
  if (!value.IsObject()) throw JsonError("JSON value is not an object");
  CheckBagValue(value);
  JsonObject bag;
  bag.members_ = value.AsObject();
  return bag;
}

// Turns the JsonError of CheckBagValue into std::invalid_argument, so a bad value passed by a
// caller is told apart from a bad document, for which FromValue lets JsonError through.
JsonValue JsonObject::MakeValue(const JsonValue& value) {
  try {
    CheckBagValue(value);
  } catch (const JsonError& error) {
    throw std::invalid_argument(error.what());
  }
  return value;
}

// The pointer refers into members_, so use it before the bag is next changed.
const JsonValue* JsonObject::Find(std::string_view name) const {
  for (const auto& member : members_) {
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

const JsonValue& JsonObject::Get(std::string_view name) const {
  if (const JsonValue* value = Find(name)) return *value;
  throw std::out_of_range("JSON object has no member \"" + std::string(name) + "\"");
}

bool JsonObject::Remove(std::string_view name) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == name) {
      members_.erase(it);
      return true;
    }
  }
  return false;
}

void JsonObject::AddValue(std::string name, JsonValue value) {
  // Checked before anything is moved, so a refused name leaves the bag as it was.
  if (Has(name)) {
    throw std::invalid_argument("JSON object already has a member \"" + name + "\"");
  }
  members_.emplace_back(std::move(name), std::move(value));
}

// An existing name keeps its place in the order.
void JsonObject::SetValue(std::string name, JsonValue value) {
  for (auto& member : members_) {
    if (member.first == name) {
      member.second = std::move(value);
      return;
    }
  }
  members_.emplace_back(std::move(name), std::move(value));
}

std::string JsonObject::ToJson() const { return WriteJson(ToValue()); }

}  // namespace quillfen
