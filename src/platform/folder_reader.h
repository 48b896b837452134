#pragma once
// Reader of files in a folder of the device's file system (a build whose web files lie in a
// plain folder), on paths relative to that folder; an open never leads out of it.
//   if (auto file = folders.Open("/opt/game", "img/logo.png")) { file->Read(buffer, size); }

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/errors.h"

namespace quillfen {

class FolderFile {
 public:
  virtual ~FolderFile() = default;
  virtual std::int64_t Length() const = 0;
  virtual std::chrono::system_clock::time_point LastWriteTime() const = 0;
  // Reads sequentially into buffer; returns 0 at the end. Throws IoError on failure.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

// Any thread.
class FolderReader {
 public:
  virtual ~FolderReader() = default;
  // The regular file at `path` beneath `root`; nothing when there is none, when the path is
  // absolute or climbs out, or when a link would lead out of `root`.
  virtual std::unique_ptr<FolderFile> Open(std::string_view root, std::string_view path) = 0;
};

}  // namespace quillfen
