/*
 * Queries the parent folder with statvfs, since the call fails on a path that does not exist yet.
 */
#include "platform/read_only_disk.h"

#include <sys/statvfs.h>

namespace quillfen {

bool OnReadOnlyDisk(const std::filesystem::path& path) {
  struct statvfs disk {};
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  return ::statvfs(folder.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0;
}

}  // namespace quillfen
