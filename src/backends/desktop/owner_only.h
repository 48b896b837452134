#pragma once
// What the app keeps on the desktop is its own: folders it creates are 0700 and files 0600,
// whatever the process's umask, and an older folder left readable by others is narrowed.
//   CreateOwnerOnlyFolders(dataFolder / "logs");
//   const int fd = OpenOwnerOnly(file, O_WRONLY | O_APPEND);

#include <filesystem>
#include <string>
#include <vector>

namespace quillfen::backends {

// Creates `folder` and the missing folders above it with mode 0700; an existing one is left as
// it is. Throws IoError naming the folder when it cannot be made.
void CreateOwnerOnlyFolders(const std::filesystem::path& folder);

// open(2) with O_CREAT, O_CLOEXEC and O_NOFOLLOW added: a new file is 0600. -1 and errno on
// failure.
int OpenOwnerOnly(const std::filesystem::path& file, int flags);

// Takes the group's and others' bits off `folder` and off each of `entries` (paths relative to
// it; a folder with everything below it) that exists. Only what the process's user owns is
// changed, and symbolic links are neither followed nor changed, so that nothing but the app's
// own files is touched. Returns one line for each entry it narrowed, up to `maxLines`, and one
// more saying how many others there were.
std::vector<std::string> NarrowToOwner(const std::filesystem::path& folder,
                                       const std::vector<std::filesystem::path>& entries,
                                       std::size_t maxLines = 10);

}  // namespace quillfen::backends
