#pragma once
// The fields of a form POST in insertion order, and their application/x-www-form-urlencoded
// body.
//   FormData form{{"client_id", id}, {"grant_type", "refresh_token"}};
//   std::string body = EncodeFormBody(form);   // "client_id=...&grant_type=refresh_token"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen {

// A string-to-string map that keeps the order of insertion; setting an existing name
// replaces its value in place.
class FormData {
 public:
  using Field = std::pair<std::string, std::string>;

  FormData() = default;
  FormData(std::initializer_list<Field> fields) {
    for (const auto& [name, value] : fields) Set(name, value);
  }

  void Set(std::string_view name, std::string_view value) {
    for (auto& field : fields_) {
      if (field.first == name) {
        field.second = value;
        return;
      }
    }
    fields_.emplace_back(name, value);
  }

  const std::vector<Field>& Fields() const { return fields_; }
  bool Empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// name=value pairs joined by "&", in insertion order, each written with PercentEncode
// (platform/percent_coding.h); empty for an empty form.
std::string EncodeFormBody(const FormData& form);

}  // namespace quillfen
