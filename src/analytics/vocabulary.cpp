/*
 * Copies the constexpr tables into ordered maps from enumerator to service text, leaving out the
 * identifiers; each call returns a new map.
 */
#include "analytics/vocabulary.h"

namespace quillfen {

std::map<MetaDataKeyNames, std::string> DefaultMetaDataKeys() {
  std::map<MetaDataKeyNames, std::string> keys;
  for (const auto& entry : kMetaDataKeyTable) keys.emplace(entry.value, entry.text);
  return keys;
}

std::map<Actions, std::string> DefaultActionKeys() {
  std::map<Actions, std::string> keys;
  for (const auto& entry : kActionTable) keys.emplace(entry.value, entry.text);
  return keys;
}

}  // namespace quillfen
