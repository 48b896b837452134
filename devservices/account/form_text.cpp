/*
 * Forwards form reading, lookup and writing to the shared percent-coding helpers, and adds a check
 * for repeated names.
 */
#include "form_text.h"

#include <set>

#include "platform/percent_coding.h"

namespace quillfen::devservices {

FormFields ParseForm(std::string_view text) { return ParseFormFields(text); }

std::optional<std::string> Find(const FormFields& fields, std::string_view name) {
  return FindFormField(fields, name);
}

bool HasRepeatedName(const FormFields& fields) {
  // Holds views into `fields`, not copies; names differing in letter case count as different.
  std::set<std::string_view> seen;
  for (const auto& field : fields) {
    if (!seen.insert(field.first).second) return true;
  }
  return false;
}

std::string EncodeForm(const FormFields& fields) { return EncodeFormFields(fields); }

}  // namespace quillfen::devservices
