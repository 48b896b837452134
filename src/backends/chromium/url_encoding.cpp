#include "backends/chromium/url_encoding.h"

#include <algorithm>

#include "platform/percent_coding.h"

namespace quillfen::backends {

std::string EncodeUrl(std::string_view url) {
  // The reserved characters stay, so that the address keeps its parts.
  constexpr std::string_view kReserved = ":/?#[]@!$&'()*+,;=";
  std::string out;
  out.reserve(url.size());
  while (!url.empty()) {
    if (StartsWithPercentEscape(url)) {
      out += url.substr(0, 3);
      url.remove_prefix(3);
      continue;
    }
    // Up to the next '%', which may start an escape; a lone one is encoded with the rest.
    const std::size_t end = std::min(url.find('%', 1), url.size());
    out += PercentEncode(url.substr(0, end), kReserved);
    url.remove_prefix(end);
  }
  return out;
}

QueryMembers ParseQuery(std::string_view query) {
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  return ParseFormFields(query);
}

std::string_view QueryOf(std::string_view url) {
  url = url.substr(0, url.find('#'));
  const auto question = url.find('?');
  if (question == std::string_view::npos) return {};
  return url.substr(question + 1);
}

std::optional<std::string> FindMember(const QueryMembers& members, std::string_view name) {
  return FindFormField(members, name);
}

std::string EncodeQuery(const QueryMembers& members) { return EncodeFormFields(members); }

}  // namespace quillfen::backends
