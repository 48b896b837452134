#pragma once
// An in-memory preferences store for tests; Keys() shows what is stored.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/preferences.h"

namespace quillfen::fakes {

class MemoryPreferences : public PreferencesStore {
 public:
  bool HasKey(std::string_view key) const override;
  std::string GetString(std::string_view key, std::string_view fallback = {}) const override;
  void SetString(std::string_view key, std::string_view value) override;
  void DeleteKey(std::string_view key) override;

  // Stored keys in ascending order.
  std::vector<std::string> Keys() const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace quillfen::fakes
