#pragma once
// Percent-coding of URL query components and form fields: bytes outside the unreserved
// characters go out as "%XX"; reading turns "%XX" back into its byte and '+' into a space.
// Query strings and form bodies are name=value fields joined by '&' in both directions.
//   PercentEncode("a b&c") == "a%20b%26c";  PercentDecode("a+b%26c") == "a b&c"
//   ParseFormFields("a=1&b=x+y") == FormFields{{"a", "1"}, {"b", "x y"}}

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen {

// Every byte except the unreserved characters of RFC 3986 (A-Z a-z 0-9 - . _ ~) and those in
// `alsoPlain`, as "%XX" with upper-case hex digits; a space becomes "%20".
std::string PercentEncode(std::string_view text, std::string_view alsoPlain = {});

// "%XX" (hex digits of either case) as its byte and '+' as a space, as query strings and form
// bodies write them; a '%' that two hex digits do not follow stays as it stands.
std::string PercentDecode(std::string_view text);

// Whether the text begins with a whole escape: '%' and two hex digits.
bool StartsWithPercentEscape(std::string_view text);

// Name-value fields in their order; a name may occur more than once.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// Each '&'-separated piece as a field, name and value read with PercentDecode; an empty
// piece is skipped and a piece without '=' has an empty value.
FormFields ParseFormFields(std::string_view text);
// "name=value" for each field, both written with PercentEncode, joined by '&'.
std::string EncodeFormFields(const FormFields& fields);
// The value of the first field of that name.
std::optional<std::string> FindFormField(const FormFields& fields, std::string_view name);

}  // namespace quillfen
