#pragma once
// Files of a folder on this machine, opened beneath the folder (openat2 RESOLVE_BENEATH), so
// that neither "..", an absolute name nor a symbolic link leads out of it.
//   backends::DesktopFolderReader folders;  auto file = folders.Open(root, "index.html");

#include "platform/folder_reader.h"

namespace quillfen::backends {

class DesktopFolderReader : public FolderReader {
 public:
  std::unique_ptr<FolderFile> Open(std::string_view root, std::string_view path) override;
};

}  // namespace quillfen::backends
