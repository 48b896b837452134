#pragma once
// URL text helpers for the web view backend: the web view's "usual" encoding of an address
// and query parsing for the OAuth flow.
//   EncodeUrl("http://h/a b?q=ä")  ->  "http://h/a%20b?q=%C3%A4"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/percent_coding.h"

namespace quillfen::backends {

// Percent-encodes every byte that may not appear in a URL (space, quotes, angle brackets,
// braces, control bytes, non-ASCII, a '%' not followed by two hex digits); reserved
// characters and existing %XX escapes are left as they are.
std::string EncodeUrl(std::string_view url);

using QueryMembers = FormFields;

// "a=1&b=x%20y" -> {{"a","1"},{"b","x y"}}; a leading '?' is skipped, the rest is read by
// ParseFormFields (platform/percent_coding.h).
QueryMembers ParseQuery(std::string_view query);

// The query of a URL: what stands between its first '?' and its fragment.
std::string_view QueryOf(std::string_view url);

std::optional<std::string> FindMember(const QueryMembers& members, std::string_view name);

// name=value pairs, each encoded with PercentEncode, joined with '&' (EncodeFormFields).
std::string EncodeQuery(const QueryMembers& members);

}  // namespace quillfen::backends
