#pragma once
// Whole-file reads and replacements for the analytics client's files, every descriptor
// close-on-exec so that no child process inherits one.
//   ReplaceFile(folder / "head", "3 1024\n");  auto text = ReadFileUpTo(folder / "head", 64);

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quillfen::backends {

// Nothing when the file cannot be read or is longer than `maxBytes`.
std::optional<std::string> ReadFileUpTo(const std::filesystem::path& path, std::size_t maxBytes);

// The first `maxBytes` bytes of the file, or all of a shorter one; nothing when it cannot be read.
std::optional<std::string> ReadFileStart(const std::filesystem::path& path, std::size_t maxBytes);

// Writes a temporary file beside `path` and renames it over `path`, so that a kill leaves the
// old contents or the new, never a part. No fsync: a power loss may bring back the old.
// Returns whether the file was replaced.
bool ReplaceFile(const std::filesystem::path& path, const std::string& contents);

}  // namespace quillfen::backends
