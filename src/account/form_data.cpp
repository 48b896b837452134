#include "account/form_data.h"

#include "platform/percent_coding.h"

namespace quillfen {

std::string EncodeFormBody(const FormData& form) {
  std::string body;
  for (const auto& [name, value] : form.Fields()) {
    if (!body.empty()) body.push_back('&');
    body += PercentEncode(name);
    body.push_back('=');
    body += PercentEncode(value);
  }
  return body;
}

}  // namespace quillfen
