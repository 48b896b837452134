#include "backends/analytics/event_journal.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <sstream>
#include <system_error>

#include "backends/analytics/small_files.h"

namespace quillfen::backends {
namespace {

// A record: payload length and CRC-32, both 4 bytes little-endian, then the payload.
constexpr std::size_t kRecordHeader = 8;
constexpr const char* kHeadFile = "head";
constexpr const char* kSegmentPrefix = "events-";
constexpr const char* kSegmentSuffix = ".log";

// Eight tables, for eight bytes a step ("slicing by eight"): every event is checksummed on
// the caller's thread, and a byte at a time is the larger part of an append.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeCrcTables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][i] = c;
  }
  for (std::size_t t = 1; t < 8; ++t) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t previous = tables[t - 1][i];
      tables[t][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}
constexpr auto kCrcTables = MakeCrcTables();

void PutU32(char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
std::uint32_t GetU32(const char* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return value;
}

std::system_error SystemError(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

constexpr std::size_t kMaxHeadFileBytes = 64;

// The segment number of "events-00000012.log", or nothing for another name.
std::optional<std::uint32_t> SegmentNumber(const std::string& name) {
  if (!name.starts_with(kSegmentPrefix) || !name.ends_with(kSegmentSuffix)) return std::nullopt;
  const std::string digits =
      name.substr(std::strlen(kSegmentPrefix),
                  name.size() - std::strlen(kSegmentPrefix) - std::strlen(kSegmentSuffix));
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

std::uint32_t Crc32(const void* data, std::size_t size) {
  const auto& t = kCrcTables;
  std::uint32_t c = 0xFFFFFFFFu;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (; size >= 8; size -= 8, bytes += 8) {
    const std::uint32_t low =
        c ^
        (static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
    c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
        t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  for (; size > 0; --size, ++bytes) c = t[0][(c ^ *bytes) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

EventJournal::EventJournal(std::filesystem::path folder, JournalLimits limits)
    : folder_(std::move(folder)), limits_(limits) {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) throw std::system_error(error, "Cannot create the analytics queue folder");
  std::lock_guard lock(mutex_);
  Load();
}

EventJournal::~EventJournal() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path EventJournal::SegmentPath(std::uint32_t number) const {
  char name[32];
  std::snprintf(name, sizeof name, "%s%08u%s", kSegmentPrefix, number, kSegmentSuffix);
  return folder_ / name;
}

void EventJournal::Load() {
  std::istringstream headText(ReadFileUpTo(folder_ / kHeadFile, kMaxHeadFileBytes).value_or(""));
  Position head;
  if (!(headText >> head.segment >> head.offset)) head = {};

  std::vector<std::uint32_t> segments;
  for (const auto& item : std::filesystem::directory_iterator(folder_)) {
    if (auto number = SegmentNumber(item.path().filename().string())) segments.push_back(*number);
  }
  std::sort(segments.begin(), segments.end());
  for (std::uint32_t number : segments) {
    if (number < head.segment) {
      std::filesystem::remove(SegmentPath(number));
      continue;
    }
    // A segment is closed once it passes segmentBytes, so it holds at most one record more.
    const std::string bytes =
        ReadFileUpTo(SegmentPath(number),
                     limits_.segmentBytes + limits_.maxRecordBytes + kRecordHeader)
            .value_or("");
    std::size_t at = number == head.segment ? head.offset : 0;
    // A record cut short or damaged ends what this segment can give; later appends went to
    // later segments, so nothing after it is lost with it.
    while (at + kRecordHeader <= bytes.size()) {
      const std::uint32_t length = GetU32(bytes.data() + at);
      if (length > limits_.maxRecordBytes || at + kRecordHeader + length > bytes.size()) break;
      const char* payload = bytes.data() + at + kRecordHeader;
      if (Crc32(payload, length) != GetU32(bytes.data() + at + 4)) break;
      at += kRecordHeader + length;
      entries_.push_back(
          {nextSequence_++, number, at, std::make_shared<const std::string>(payload, length)});
    }
  }
  head_ = head;
  while (entries_.size() > limits_.maxEvents) DropOldestLocked();
  OpenSegment(segments.empty() ? std::max<std::uint32_t>(head.segment, 1)
                               : std::max(segments.back() + 1, head.segment));
}

void EventJournal::OpenSegment(std::uint32_t number) {
  const int fd =
      ::open(SegmentPath(number).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw SystemError("Cannot open an analytics queue segment");
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  segment_ = number;
  segmentSize_ = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END));
}

void EventJournal::DropOldestLocked() {
  const Entry& oldest = entries_.front();
  head_ = {oldest.segment, oldest.endOffset};
  entries_.pop_front();
  ++dropped_;
}

void EventJournal::Append(std::string event) {
  char header[kRecordHeader];
  PutU32(header, static_cast<std::uint32_t>(event.size()));
  PutU32(header + 4, Crc32(event.data(), event.size()));
  auto text = std::make_shared<const std::string>(std::move(event));
  const std::size_t recordSize = kRecordHeader + text->size();

  std::lock_guard lock(mutex_);
  if (entries_.size() >= limits_.maxEvents) DropOldestLocked();
  if (segmentSize_ >= limits_.segmentBytes) OpenSegment(segment_ + 1);
  entries_.push_back({nextSequence_++, segment_, segmentSize_ + recordSize, text});
  // One call, so that a kill leaves the record whole or cut short, never interleaved.
  iovec parts[2] = {{header, kRecordHeader}, {const_cast<char*>(text->data()), text->size()}};
  std::size_t written = 0;
  while (written < recordSize) {
    ssize_t n = 0;
    if (written < kRecordHeader) {
      parts[0].iov_base = header + written;
      parts[0].iov_len = kRecordHeader - written;
      n = ::writev(fd_, parts, 2);
    } else {
      n = ::write(fd_, text->data() + (written - kRecordHeader), recordSize - written);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const auto error = SystemError("Cannot write to the analytics queue");
      // Whatever part went out is damage at the end of this segment; later records go to a
      // fresh one so they stay readable.
      try {
        OpenSegment(segment_ + 1);
      } catch (const std::system_error&) {
      }
      throw error;
    }
    written += static_cast<std::size_t>(n);
  }
  segmentSize_ += recordSize;
}

std::size_t EventJournal::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

JournalBatch EventJournal::Peek(std::size_t maxCount, std::size_t maxBytes) const {
  std::vector<std::shared_ptr<const std::string>> texts;
  JournalBatch batch;
  {
    std::lock_guard lock(mutex_);
    std::size_t bytes = 0;
    for (const Entry& entry : entries_) {
      if (texts.size() >= maxCount) break;
      if (!texts.empty() && bytes + entry.event->size() + 1 > maxBytes) break;
      bytes += entry.event->size() + 1;
      texts.push_back(entry.event);
      batch.lastSequence = entry.sequence;
    }
  }
  batch.events.reserve(texts.size());
  for (const auto& text : texts) batch.events.push_back(*text);
  return batch;
}

void EventJournal::RemoveThrough(std::uint64_t sequence) {
  Position head;
  {
    std::lock_guard lock(mutex_);
    while (!entries_.empty() && entries_.front().sequence <= sequence) {
      head_ = {entries_.front().segment, entries_.front().endOffset};
      entries_.pop_front();
    }
    head = head_;
  }
  PersistHead(head);
}

std::size_t EventJournal::TakeDroppedCount() {
  Position head;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    std::swap(dropped, dropped_);
    head = head_;
  }
  if (dropped > 0) PersistHead(head);
  return dropped;
}

void EventJournal::PersistHead(Position head) {
  std::lock_guard lock(headFileMutex_);
  // A power loss may bring back events already sent, which the service de-duplicates.
  if (!ReplaceFile(folder_ / kHeadFile,
                   std::to_string(head.segment) + " " + std::to_string(head.offset) + "\n")) {
    return;
  }
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder_, error)) {
    auto number = SegmentNumber(item.path().filename().string());
    if (number && *number < head.segment) std::filesystem::remove(item.path(), error);
  }
}

std::uintmax_t EventJournal::BytesOnDisk() const {
  std::uintmax_t total = 0;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder_, error)) {
    if (SegmentNumber(item.path().filename().string())) total += item.file_size(error);
  }
  return total;
}

}  // namespace quillfen::backends
