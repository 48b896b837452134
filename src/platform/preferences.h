#pragma once
// The persistent key-value preferences store (text values).
// A SetString that has returned survives a crash of the app. A store that cannot be opened,
// read or written raises IoError, whose message names the store.

#include <string>
#include <string_view>

#include "platform/errors.h"

namespace quillfen {

class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;
  virtual bool HasKey(std::string_view key) const = 0;
  // The stored text, or fallback when the key is absent.
  virtual std::string GetString(std::string_view key, std::string_view fallback = {}) const = 0;
  virtual void SetString(std::string_view key, std::string_view value) = 0;
  // Deleting an absent key does nothing.
  virtual void DeleteKey(std::string_view key) = 0;
};

}  // namespace quillfen
