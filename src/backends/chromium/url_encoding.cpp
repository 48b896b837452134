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
  QueryMembers members;
  while (!query.empty()) {
    const auto end = query.find('&');
    const auto part = query.substr(0, end);
    if (!part.empty()) {
      const auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        members.emplace_back(PercentDecode(part), std::string());
      } else {
        members.emplace_back(PercentDecode(part.substr(0, eq)), PercentDecode(part.substr(eq + 1)));
      }
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return members;
}

std::string_view QueryOf(std::string_view url) {
  url = url.substr(0, url.find('#'));
  const auto question = url.find('?');
  if (question == std::string_view::npos) return {};
  return url.substr(question + 1);
}

std::optional<std::string> FindMember(const QueryMembers& members, std::string_view name) {
  for (const auto& [key, value] : members) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string EncodeQuery(const QueryMembers& members) {
  std::string out;
  for (const auto& [key, value] : members) {
    if (!out.empty()) out += '&';
    out += PercentEncode(key);
    out += '=';
    out += PercentEncode(value);
  }
  return out;
}

}  // namespace quillfen::backends
