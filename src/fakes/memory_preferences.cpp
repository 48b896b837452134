/*
 * Keeps preferences in an ordered map whose transparent comparison lets lookups use a string_view
 * without building a string.
 */
#include "fakes/memory_preferences.h"

namespace quillfen::fakes {

bool MemoryPreferences::HasKey(std::string_view key) const {
  return values_.find(key) != values_.end();
}

std::string MemoryPreferences::GetString(std::string_view key, std::string_view fallback) const {
  auto found = values_.find(key);
  // The fallback is only for absent keys; a stored empty string is returned as it is.
  return found != values_.end() ? found->second : std::string(fallback);
}

void MemoryPreferences::SetString(std::string_view key, std::string_view value) {
  values_.insert_or_assign(std::string(key), std::string(value));
}

void MemoryPreferences::DeleteKey(std::string_view key) {
  // Deleting an absent key does nothing.
  if (auto found = values_.find(key); found != values_.end()) values_.erase(found);
}

std::vector<std::string> MemoryPreferences::Keys() const {
  std::vector<std::string> keys;
  // The map's own ordering makes the result ascending.
  for (const auto& entry : values_) keys.push_back(entry.first);
  return keys;
}

}  // namespace quillfen::fakes
