#pragma once
// Whether the disk that holds, or would hold, a file or folder is mounted read-only. Such a
// disk shows itself in many ways (a file opened read-only, a side file that cannot be made, a
// folder that cannot be created), so a store that moves to memory on one asks the disk itself.
//   if (OnReadOnlyDisk(dataFolder / "prefs.db")) ...

#include <filesystem>

namespace quillfen {

// Asks the folder that `path` is in (the working folder for a bare name); false when that
// folder cannot be asked.
bool OnReadOnlyDisk(const std::filesystem::path& path);

}  // namespace quillfen
