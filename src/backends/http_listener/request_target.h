#pragma once
// The request target of the listener's requests: origin or absolute form, its path with dot
// segments resolved, its query, and the authority an absolute form names.
//   auto target = ParseTarget("/a/../b?x=1");  // path "/b", query "?x=1"

#include <optional>
#include <string>
#include <string_view>

namespace quillfen::backends {

// Resolves "." and ".." segments of an escaped path; ".." never climbs above "/".
std::string RemoveDotSegments(std::string_view path);

struct Target {
  std::string path;
  std::string query;
  // The authority of an absolute-form target; it, not the Host header, names the server.
  std::optional<std::string> authority;
};

// Origin form, or absolute form (RFC 9112 3.2.2) whose authority replaces the Host header;
// nullopt for anything else, or a target with a control character or space.
std::optional<Target> ParseTarget(std::string_view target);

}  // namespace quillfen::backends
