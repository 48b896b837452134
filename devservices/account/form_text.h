#pragma once
// Text helpers of the account stand-in: application/x-www-form-urlencoded reading and
// writing.
//   FormFields fields = ParseForm(request.body);  Find(fields, "client_id");

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/percent_coding.h"

namespace quillfen::devservices {

using FormFields = quillfen::FormFields;

// Names and values read with PercentDecode (platform/percent_coding.h): "+" is a space,
// "%XX" a byte; a malformed escape is kept as it stands.
FormFields ParseForm(std::string_view text);
// The value of the first field of that name.
std::optional<std::string> Find(const FormFields& fields, std::string_view name);
// True when a name occurs more than once (RFC 6749 refuses repeated parameters).
bool HasRepeatedName(const FormFields& fields);

// Names and values written with PercentEncode (platform/percent_coding.h).
std::string EncodeForm(const FormFields& fields);

}  // namespace quillfen::devservices
