#pragma once
// Percent-coding of URL query components and form fields: bytes outside the unreserved
// characters go out as "%XX"; reading turns "%XX" back into its byte and '+' into a space.
//   PercentEncode("a b&c") == "a%20b%26c";  PercentDecode("a+b%26c") == "a b&c"

#include <string>
#include <string_view>

namespace quillfen {

// Every byte except the unreserved characters of RFC 3986 (A-Z a-z 0-9 - . _ ~) and those in
// `alsoPlain`, as "%XX" with upper-case hex digits; a space becomes "%20".
std::string PercentEncode(std::string_view text, std::string_view alsoPlain = {});

// "%XX" (hex digits of either case) as its byte and '+' as a space, as query strings and form
// bodies write them; a '%' that two hex digits do not follow stays as it stands.
std::string PercentDecode(std::string_view text);

// Whether the text begins with a whole escape: '%' and two hex digits.
bool StartsWithPercentEscape(std::string_view text);

}  // namespace quillfen
