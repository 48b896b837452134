#pragma once
// File extension (with its leading ".") to MIME type, ignoring letter case.
//   MimeTypeFor(".PNG") == "image/png"; MimeTypeFor(".json") == "application/octet-stream"

#include <array>
#include <string_view>
#include <utility>

namespace quillfen {

inline constexpr std::string_view kDefaultMimeType = "application/octet-stream";

extern const std::array<std::pair<std::string_view, std::string_view>, 66> kMimeTypeMappings;

// kDefaultMimeType for an extension not in the table, and for an empty one.
std::string_view MimeTypeFor(std::string_view extension);

}  // namespace quillfen
