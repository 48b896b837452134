#include "form_text.h"

#include <set>

#include "platform/percent_coding.h"

namespace quillfen::devservices {

FormFields ParseForm(std::string_view text) {
  FormFields fields;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      fields.emplace_back(PercentDecode(part.substr(0, eq)),
                          eq == std::string_view::npos ? "" : PercentDecode(part.substr(eq + 1)));
    }
    start = end + 1;
  }
  return fields;
}

std::optional<std::string> Find(const FormFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

bool HasRepeatedName(const FormFields& fields) {
  std::set<std::string_view> seen;
  for (const auto& field : fields) {
    if (!seen.insert(field.first).second) return true;
  }
  return false;
}

std::string EncodeForm(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += PercentEncode(name) + "=" + PercentEncode(value);
  }
  return out;
}

}  // namespace quillfen::devservices
