/*
 * Finds a zip's end record by scanning backwards from the end of the file, loads the directory it
 * points to, and walks that directory, reading the local header of each entry that qualifies to
 * learn where its data begins. Failing to find or load the directory gives an empty map. A
 * malformed directory record ends the walk but keeps the entries before it, while a bad local
 * header costs only its own entry.
 */
#include "backends/zip/entry_ranges.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace quillfen::backends {

namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kLocalSize = 30;

std::uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  // The top byte is widened first: as an int, a value of 0x80 or more shifted by 24 would reach
  // the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// pread may return less than asked, so this loops until `size` bytes are in. Reaching the end of
// the file first counts as failure.
bool ReadAt(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::unordered_map<std::string, EntryRange> ReadEntryRanges(int fd, std::uint64_t fileSize) {
  std::unordered_map<std::string, EntryRange> ranges;
  if (fileSize < kEndSize) return ranges;
  // The end record sits in the last 22 bytes plus a comment of at most 64 KiB.
  const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, kEndSize + 0xffff);
  std::vector<unsigned char> tail(tailSize);
  if (!ReadAt(fd, fileSize - tailSize, tail.data(), tail.size())) return ranges;
  const unsigned char* end = nullptr;
  // The test lowers `at` before the body runs, so the first place tried is size - 22 and the last
  // is 0, without the unsigned index wrapping.
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    // The comment length must lead exactly to the end of the file, so a chance signature inside a
    // comment is normally passed over.
    if (Le32(&tail[at]) == kEndOfDirectory && at + kEndSize + Le16(&tail[at + 20]) == tail.size()) {
      end = &tail[at];
      break;
    }
  }
  if (end == nullptr) return ranges;
  const std::uint32_t count = Le16(end + 10);
  const std::uint32_t directorySize = Le32(end + 12);
  const std::uint32_t directoryOffset = Le32(end + 16);
  if (count == 0xffff || directoryOffset == 0xffffffff ||
      std::uint64_t{directoryOffset} + directorySize > fileSize) {
    return ranges;  // zip64, or a directory that does not fit: libzip's path only
  }
  std::vector<unsigned char> directory(directorySize);
  if (!ReadAt(fd, directoryOffset, directory.data(), directory.size())) return ranges;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + kEntrySize > directory.size() || Le32(&directory[at]) != kDirectoryEntry) break;
    const unsigned char* entry = &directory[at];
    const std::uint32_t flags = Le16(entry + 8);
    const std::uint32_t method = Le16(entry + 10);
    const std::uint32_t crc = Le32(entry + 16);
    const std::uint32_t compressed = Le32(entry + 20);
    const std::uint32_t size = Le32(entry + 24);
    const std::size_t nameLength = Le16(entry + 28);
    const std::size_t variable = nameLength + Le16(entry + 30) + Le16(entry + 32);
    const std::uint32_t local = Le32(entry + 42);
    if (at + kEntrySize + variable > directory.size()) break;
    std::string name(reinterpret_cast<const char*>(entry + kEntrySize), nameLength);
    // Step on before the filters below, so that `continue` lands on the next record.
    at += kEntrySize + variable;
    // Stored or deflated, not encrypted, sizes in this record, not zip64.
    const bool deflated = method == 8;
    if ((method != 0 && !deflated) || (flags & 1) != 0 || (!deflated && compressed != size) ||
        size == 0xffffffff || compressed == 0xffffffff || local == 0xffffffff) {
      continue;
    }
    unsigned char header[kLocalSize];
    if (!ReadAt(fd, local, header, sizeof header) || Le32(header) != kLocalHeader) continue;
    // The local header has its own name and extra lengths, which may differ from the directory's.
    // With `local` 100, a name of 10 and an extra of 4, data starts at 144.
    const std::uint64_t data =
        std::uint64_t{local} + kLocalSize + Le16(header + 26) + Le16(header + 28);
    if (data + compressed > fileSize) continue;
    // For a repeated name, emplace keeps the first range.
    ranges.emplace(std::move(name), EntryRange{data, compressed, size, crc,
                                               deflated ? EntryRange::Method::Deflated
                                                        : EntryRange::Method::Stored});
  }
  return ranges;
}

}  // namespace quillfen::backends
