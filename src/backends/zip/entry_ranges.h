#pragma once
// Where the data of each plainly stored or deflated entry lies in a zip file, read from its
// central directory and local headers, so that such an entry can be read with pread (and
// inflated) without a libzip call per piece. Archives in zip64 form, encrypted entries and
// other methods are left out: libzip reads those.
//   auto ranges = ReadEntryRanges(fd, fileSize);  // name -> {offset, sizes, crc, method}

#include <cstdint>
#include <string>
#include <unordered_map>

namespace quillfen::backends {

struct EntryRange {
  enum class Method { Stored, Deflated };
  std::uint64_t offset;          // of the first data byte in the file
  std::uint64_t compressedSize;  // bytes of data in the file
  std::uint64_t size;            // bytes once inflated
  std::uint32_t crc;
  Method method;
};

// Names as the central directory spells them. Empty when the directory cannot be read.
std::unordered_map<std::string, EntryRange> ReadEntryRanges(int fd, std::uint64_t fileSize);

}  // namespace quillfen::backends
