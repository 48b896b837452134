/*
 * Splits a raw request target into path, query and optional authority. ParseTarget rejects bad
 * bytes, reduces an absolute form to a rooted target, cuts the fragment and splits at the first
 * question mark. Only the path goes through RemoveDotSegments, so dots in a query stay.
 */
#include "backends/http_listener/request_target.h"

#include <algorithm>

#include "platform/ascii.h"

namespace quillfen::backends {

std::string RemoveDotSegments(std::string_view path) {
  std::string in(path);
  std::string out;
  auto dropLastSegment = [&out] {
    const auto slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      // The second slash stays, to start the next segment.
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.erase(0, 3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      // The slash left in the input is copied on the next pass, so "/a/b/.." becomes "/a/".
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // The search skips a leading slash, so "/a/b" moves "/a" and the input always shrinks.
      const auto next = in.find('/', in[0] == '/' ? 1 : 0);
      out.append(in, 0, next);
      in.erase(0, next);
    }
  }
  return out;
}

std::optional<Target> ParseTarget(std::string_view target) {
  for (char c : target) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return std::nullopt;
  }
  Target out;
  // Outlives the loop because target becomes a view of it.
  std::string rooted;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size() ||
        !EqualsIgnoringAsciiCase(target.substr(0, scheme.size()), scheme)) {
      continue;
    }
    const std::string_view rest = target.substr(scheme.size());
    const auto end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, end);
    // User information has no place in an http URI (RFC 9110 4.2.4).
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    out.authority = std::string(authority);
    // A rest of "?x=1" becomes "/?x=1", which passes the leading slash check below.
    rooted = "/" + std::string(rest.substr(end));
    if (rest.substr(end).starts_with('/')) rooted.erase(0, 1);
    target = rooted;
    break;
  }
  if (target.empty() || target[0] != '/') return std::nullopt;
  // Cut first, so a question mark inside the fragment starts no query.
  if (const auto hash = target.find('#'); hash != std::string_view::npos)
    target = target.substr(0, hash);
  const auto question = target.find('?');
  out.path = RemoveDotSegments(target.substr(0, question));
  if (question != std::string_view::npos) out.query = std::string(target.substr(question));
  return out;
}

}  // namespace quillfen::backends
