#pragma once
// Text helpers of the account stand-in: application/x-www-form-urlencoded reading and
// writing, and HTML escaping of values put into its pages.
//   FormFields fields = ParseForm(request.body);  Find(fields, "client_id");

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen::devservices {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "+" is a space, "%XX" a byte; a malformed escape is kept as it stands.
FormFields ParseForm(std::string_view text);
// The value of the first field of that name.
std::optional<std::string> Find(const FormFields& fields, std::string_view name);
// True when a name occurs more than once (RFC 6749 refuses repeated parameters).
bool HasRepeatedName(const FormFields& fields);

// Every byte except A-Z a-z 0-9 - . _ ~ as "%XX".
std::string PercentEncode(std::string_view text);
std::string EncodeForm(const FormFields& fields);

// & < > " ' as character references.
std::string EscapeHtml(std::string_view text);

}  // namespace quillfen::devservices
