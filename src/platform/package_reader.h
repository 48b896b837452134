#pragma once
// Reader of the files packed inside the application package, on paths relative to its
// streaming-assets folder ("/" separator, names matched ignoring letter case).
//   if (package.Exists("img/logo.png")) { auto in = package.Open("img/logo.png"); ... }

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/errors.h"

namespace quillfen {

class PackageStream {
 public:
  virtual ~PackageStream() = default;
  virtual std::int64_t Length() const = 0;
  // Reads sequentially into buffer; returns 0 at the end. Throws IoError on failure.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

// Exists and Open may be called from any thread once Initialise has returned.
class PackageReader {
 public:
  virtual ~PackageReader() = default;
  // Throws IoError when the package cannot be read.
  virtual void Initialise() = 0;
  // An empty path names no file; so does a folder.
  virtual bool Exists(std::string_view path) const = 0;
  // Throws IoError when there is no such file or it cannot be opened.
  virtual std::unique_ptr<PackageStream> Open(std::string_view path) = 0;
};

}  // namespace quillfen
