#pragma once
// The entries of the session cache. The preferences key of each entry is its enumerator's
// name, generated from the one list below, so no second list of keys can drift from it.
//   prefs.HasKey(DataKeyName(DataKeys::KavId));   // "KavId"
//   for (DataKeys key : kDataKeys) ...            // ascending numeric order
//   DeleteDataKeys(prefs);                        // the whole cache, other keys untouched

#include <array>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/preferences.h"

namespace quillfen {

// X(enumerator, number), in ascending numeric order.
#define QUILLFEN_DATA_KEYS(X) \
  X(IV, 0)                    \
  X(AccessToken, 1)           \
  X(AccountId, 2)             \
  X(AppVersion, 3)            \
  X(KavId, 4)

// Scoped so that AccountId and the other entries do not collide with the view and event
// enumerations of the same namespace; the numbers are fixed.
enum class DataKeys : int {
#define QUILLFEN_DATA_KEY_ENUMERATOR(name, number) name = number,
  QUILLFEN_DATA_KEYS(QUILLFEN_DATA_KEY_ENUMERATOR)
#undef QUILLFEN_DATA_KEY_ENUMERATOR
};

inline constexpr std::array kDataKeys = {
#define QUILLFEN_DATA_KEY_ENTRY(name, number) DataKeys::name,
    QUILLFEN_DATA_KEYS(QUILLFEN_DATA_KEY_ENTRY)
#undef QUILLFEN_DATA_KEY_ENTRY
};

namespace data_keys_detail {
constexpr bool Ascending() {
  for (std::size_t i = 1; i < kDataKeys.size(); ++i) {
    if (static_cast<int>(kDataKeys[i - 1]) >= static_cast<int>(kDataKeys[i])) return false;
  }
  return true;
}
static_assert(Ascending(), "list the data keys in ascending numeric order");
}  // namespace data_keys_detail

// The preferences key of an entry. Throws InvalidArgumentError for a number that names none.
constexpr std::string_view DataKeyName(DataKeys key) {
  switch (key) {
#define QUILLFEN_DATA_KEY_NAME(name, number) \
  case DataKeys::name:                       \
    return #name;
    QUILLFEN_DATA_KEYS(QUILLFEN_DATA_KEY_NAME)
#undef QUILLFEN_DATA_KEY_NAME
  }
  throw InvalidArgumentError("no session-cache entry has the number " +
                             std::to_string(static_cast<int>(key)));
}

// Deletes every entry of the cache in ascending numeric order, without forcing the store to
// disk. Both MistlarkAPI::ClearPrefs and DemoHelpers::ClearPrefs are this loop.
inline void DeleteDataKeys(PreferencesStore& preferences) {
  for (const DataKeys key : kDataKeys) preferences.DeleteKey(DataKeyName(key));
}

}  // namespace quillfen
