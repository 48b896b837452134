#include "backends/analytics/event_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <sstream>
#include <system_error>

#include "backends/analytics/small_files.h"

namespace quillfen::backends {
namespace {

// A segment file: an 8-byte header (the mark "QFAJ", the format version and its complement,
// two bytes each, little-endian), then records. A record: the record mark, the payload's length
// and its CRC-32 (4 bytes each, little-endian), then the payload. The record mark holds bytes
// that UTF-8 text never does, so the payload of an event cannot hold one and a reader that met
// damage finds the next record by it.
//
// The previous build's segments have no header and their records no mark: length, CRC-32,
// payload. They are read too, so that an upgrade loses nothing queued; they are never written.
constexpr char kSegmentMagic[4] = {'Q', 'F', 'A', 'J'};
constexpr std::size_t kSegmentHeader = 8;
constexpr char kRecordMark[4] = {'\xFF', '\xFE', 'q', 'r'};
constexpr std::size_t kRecordHeader = 12;
constexpr std::size_t kOldRecordHeader = 8;
// The format of the files written by this build; the unmarked one counts as 1.
constexpr std::uint16_t kFormatVersion = 2;

// The head file: the mark "QFAH" and the version as a segment has them, then two slots of 24
// bytes (a generation, the head's segment and offset, the CRC-32 of those 20 bytes). A head is
// written over the older slot in place, which needs no free space and leaves the other slot
// whole if the write is cut short. The previous build's head file is the text "SEGMENT OFFSET".
constexpr char kHeadMagic[4] = {'Q', 'F', 'A', 'H'};
constexpr std::size_t kHeadSlot = 24;
constexpr std::size_t kHeadFileBytes = kSegmentHeader + 2 * kHeadSlot;
constexpr std::size_t kMaxHeadFileBytes = 4096;

constexpr const char* kHeadFile = "head";
constexpr const char* kLockFile = "lock";
constexpr const char* kSegmentPrefix = "events-";
constexpr const char* kSegmentSuffix = ".log";
// The longest list of file names one log line gives.
constexpr std::size_t kNamedFiles = 5;

template <typename T>
void Put(char* out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
template <typename T>
T Get(const char* in) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(static_cast<unsigned char>(in[i])) << (8 * i);
  return value;
}

std::string ErrorText(int error) { return std::generic_category().message(error); }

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

void PutVersionHeader(char* out, const char (&magic)[4]) {
  std::memcpy(out, magic, 4);
  Put<std::uint16_t>(out + 4, kFormatVersion);
  Put<std::uint16_t>(out + 6, static_cast<std::uint16_t>(~kFormatVersion));
}

// The version a file's header states, when it has the mark and the version its complement;
// nothing when the header is damaged or missing.
std::optional<std::uint16_t> StatedVersion(const std::string& bytes, const char (&magic)[4]) {
  if (bytes.size() < kSegmentHeader || std::memcmp(bytes.data(), magic, 4) != 0) {
    return std::nullopt;
  }
  const auto version = Get<std::uint16_t>(bytes.data() + 4);
  if (static_cast<std::uint16_t>(~version) != Get<std::uint16_t>(bytes.data() + 6)) {
    return std::nullopt;
  }
  return version;
}

std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kNamedFiles; ++i) {
    if (i > 0) list += ", ";
    list += names[i];
  }
  if (names.size() > kNamedFiles) {
    list += " and " + std::to_string(names.size() - kNamedFiles) + " more";
  }
  return list;
}

}  // namespace

std::uint32_t Crc32(const void* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(0, static_cast<const Bytef*>(data), size));
}

// What one load found wrong, told in a line or two once it is done.
struct EventJournal::LoadReport {
  std::size_t checksum = 0;    // records whose payload fails its checksum
  std::size_t length = 0;      // records whose length cannot be right
  std::size_t unmarked = 0;    // damaged bytes where a record should start
  std::size_t torn = 0;        // records cut short at the end of a segment
  std::size_t unreadRest = 0;  // segments longer than a segment can be, read in part
  std::vector<std::string> damagedFiles;
  std::vector<std::string> foreignFiles;  // "events-00000007.log (version 9)"
  bool headDamaged = false;

  std::size_t Skipped() const { return checksum + length + unmarked + torn; }
};

EventJournal::EventJournal(std::filesystem::path folder, Log& log, JournalLimits limits)
    : folder_(std::move(folder)), limits_(limits), log_(log) {
  std::string whyNot;
  LoadReport report;
  {
    std::lock_guard lock(mutex_);
    onDisk_ = TakeFolder(whyNot);
    if (onDisk_) Load(report);
  }
  if (!onDisk_) {
    log_.Warning("The analytics queue is kept in memory only: " + whyNot +
                 ". Events are sent, but not kept across a restart");
  }
  if (report.Skipped() > 0 || report.unreadRest > 0) {
    std::string line = "The analytics queue had damaged records: skipped " +
                       std::to_string(report.Skipped()) + " (";
    std::vector<std::string> reasons;
    const auto reason = [&reasons](std::size_t count, const char* what) {
      if (count > 0) reasons.push_back(std::to_string(count) + " " + what);
    };
    reason(report.checksum, "failing their checksum");
    reason(report.length, "with a damaged length");
    reason(report.unmarked, "without a record mark");
    reason(report.torn, "cut short at the end of a segment");
    reason(report.unreadRest, "segments read only up to the size a segment may have");
    for (std::size_t i = 0; i < reasons.size(); ++i) line += (i > 0 ? ", " : "") + reasons[i];
    log_.Warning(line + ") in " + NameList(report.damagedFiles) + "; the other records were read");
  }
  if (!report.foreignFiles.empty()) {
    log_.Warning(
        "The analytics queue holds files of a format this build does not read, left in "
        "place: " +
        NameList(report.foreignFiles));
  }
  if (report.headDamaged) {
    log_.Warning(
        "The analytics queue's head file is damaged: what is queued is read from the "
        "start of its oldest segment, and some events may be sent twice");
  }
}

EventJournal::Reader::~Reader() {
  if (fd >= 0) ::close(fd);
}

EventJournal::~EventJournal() {
  for (const int fd : {fd_, headFd_, lockFd_}) {
    if (fd >= 0) ::close(fd);  // closing the lock file lets the lock go
  }
}

std::filesystem::path EventJournal::SegmentPath(std::uint32_t number) const {
  char name[32];
  std::snprintf(name, sizeof name, "%s%08u%s", kSegmentPrefix, number, kSegmentSuffix);
  return folder_ / name;
}

bool EventJournal::TakeFolder(std::string& whyNot) {
  // Owner-only from the start: the queue holds what the member did.
  std::error_code error;
  std::filesystem::create_directories(folder_.parent_path(), error);
  if (!error && ::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    error = std::error_code(errno, std::generic_category());
  }
  if (error) {
    whyNot = "its folder " + folder_.string() + " cannot be made (" + error.message() + ")";
    return false;
  }
  // No file of the queue is opened through a symlink, which would write it wherever the link
  // points.
  lockFd_ = ::open((folder_ / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    whyNot = "its folder " + folder_.string() + " cannot be written (" + ErrorText(errno) + ")";
    return false;
  }
  // One process at a time: two writing the same segment numbers destroy each other's queue.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    const int lockError = errno;
    ::close(lockFd_);
    lockFd_ = -1;
    whyNot = lockError == EWOULDBLOCK ? "another process is using its folder " + folder_.string()
                                      : "its folder " + folder_.string() + " cannot be locked (" +
                                            ErrorText(lockError) + ")";
    return false;
  }
  return true;
}

void EventJournal::Load(LoadReport& report) {
  Position head;
  bool formatted = false;
  const std::string headBytes = ReadFileUpTo(folder_ / kHeadFile, kMaxHeadFileBytes).value_or("");
  if (const auto version = StatedVersion(headBytes, kHeadMagic);
      version && *version != kFormatVersion) {
    report.foreignFiles.push_back(std::string(kHeadFile) + " (version " + std::to_string(*version) +
                                  ")");
    headWritable_ = false;
  } else if (headBytes.size() >= kHeadFileBytes &&
             std::memcmp(headBytes.data(), kHeadMagic, 4) == 0) {
    bool found = false;
    for (std::size_t slot = 0; slot < 2; ++slot) {
      const char* at = headBytes.data() + kSegmentHeader + slot * kHeadSlot;
      if (Crc32(at, kHeadSlot - 4) != Get<std::uint32_t>(at + kHeadSlot - 4)) continue;
      const auto generation = Get<std::uint64_t>(at);
      if (found && generation <= headGeneration_) continue;
      found = true;
      headGeneration_ = generation;
      head = {Get<std::uint32_t>(at + 8), Get<std::uint64_t>(at + 12)};
    }
    report.headDamaged = !found;
    formatted = found;
    std::lock_guard headLock(headMutex_);
    headFormatted_ = found;
  } else if (!headBytes.empty()) {
    std::istringstream text(headBytes);
    if (!(text >> head.segment >> head.offset)) {
      head = {};
      report.headDamaged = true;
    }
  }

  std::vector<std::uint32_t> numbers;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder_, error)) {
    if (auto number = SegmentNumber(item.path().filename().string())) numbers.push_back(*number);
  }
  std::sort(numbers.begin(), numbers.end());
  // Read whole up to the most a segment of this build or the previous one can hold.
  const std::size_t readBound = 4 * (std::max<std::size_t>(limits_.segmentBytes, 1024 * 1024) +
                                     limits_.maxRecordBytes + kSegmentHeader + kRecordHeader);
  std::uint32_t highest = head.segment;
  for (const std::uint32_t number : numbers) {
    highest = std::max(highest, number);
    const auto path = SegmentPath(number);
    const auto fileSize = std::filesystem::file_size(path, error);
    if (error) continue;
    if (fileSize == 0) {
      // Begun and never written: it holds nothing of any version.
      std::filesystem::remove(path, error);
      continue;
    }
    const std::string bytes = ReadFileStart(path, readBound).value_or("");
    if (const auto version = StatedVersion(bytes, kSegmentMagic);
        version && *version != kFormatVersion) {
      report.foreignFiles.push_back(path.filename().string() + " (version " +
                                    std::to_string(*version) + ")");
      continue;
    }
    if (number < head.segment) {
      std::filesystem::remove(path, error);
      continue;
    }
    segments_.push_back(
        {number, LoadSegment(number, bytes, static_cast<std::size_t>(fileSize), head, report), {}});
  }
  head_ = head;
  nextSegment_ = highest + 1;
  while (!entries_.empty() &&
         (entries_.size() > limits_.maxEvents || queuedBytes_ > limits_.maxBytes)) {
    DropOldestLocked();
  }
  for (const auto& path : PassedSegmentsLocked()) std::filesystem::remove(path, error);
  // Written now, while there is room: later heads go in place and need none.
  if (!formatted) {
    if (const auto write = NextHeadLocked()) WriteHead(*write);
  }
}

std::size_t EventJournal::LoadSegment(std::uint32_t number, const std::string& bytes,
                                      std::size_t fileSize, Position head, LoadReport& report) {
  const LoadReport before = report;
  std::size_t added = 0;
  const std::size_t size = bytes.size();
  const char* data = bytes.data();
  // The work spent on checksums of records that then fail, bounded so that a file made to
  // look like many long records is still read in linear time.
  std::size_t budget = 4 * size + 4096;
  const auto add = [&](std::size_t payloadAt, std::uint32_t length, std::uint32_t crc) {
    if (number == head.segment && payloadAt + length <= head.offset) return;  // delivered
    entries_.push_back({nextSequence_++, number, payloadAt, length, crc, nullptr});
    queuedBytes_ += kRecordHeader + length;
    ++added;
  };
  const auto checks = [&](std::size_t payloadAt, std::uint32_t length, std::uint32_t crc) {
    if (length > budget) {
      budget = 0;
      return false;
    }
    if (Crc32(data + payloadAt, length) == crc) return true;
    budget -= length;
    return false;
  };

  // A header whose mark or version is damaged, followed by a marked record, is this format.
  const bool marked =
      (size >= kSegmentHeader && std::memcmp(data, kSegmentMagic, 4) == 0) ||
      (size >= kSegmentHeader + 4 && std::memcmp(data + kSegmentHeader, kRecordMark, 4) == 0);
  if (marked) {
    const auto findMark = [&](std::size_t from) -> std::size_t {
      for (std::size_t at = from; at + 4 <= size; ++at) {
        const void* found = std::memchr(data + at, kRecordMark[0], size - at);
        if (found == nullptr) return std::string::npos;
        at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        if (at + 4 <= size && std::memcmp(data + at, kRecordMark, 4) == 0) return at;
      }
      return std::string::npos;
    };
    std::size_t at = kSegmentHeader;
    while (at < size && budget > 0) {
      if (size - at < kRecordHeader) {
        ++report.torn;
        break;
      }
      if (std::memcmp(data + at, kRecordMark, 4) == 0) {
        const auto length = Get<std::uint32_t>(data + at + 4);
        const auto crc = Get<std::uint32_t>(data + at + 8);
        const bool sane = length <= limits_.maxRecordBytes;
        if (sane && at + kRecordHeader + length <= size) {
          if (checks(at + kRecordHeader, length, crc)) {
            add(at + kRecordHeader, length, crc);
            at += kRecordHeader + length;
            continue;
          }
          ++report.checksum;
        } else if (sane && findMark(at + 1) == std::string::npos) {
          ++report.torn;
          break;
        } else {
          ++report.length;
        }
      } else {
        ++report.unmarked;
      }
      at = findMark(at + 1);
      if (at == std::string::npos) break;
    }
  } else {
    // The unmarked format: after damage, the next record is the next place where a whole
    // record with a checksum that holds begins, its payload an object.
    const auto readsWhole = [&](std::size_t at) {
      const auto length = Get<std::uint32_t>(data + at);
      return length > 0 && length <= limits_.maxRecordBytes &&
             at + kOldRecordHeader + length <= size && data[at + kOldRecordHeader] == '{' &&
             checks(at + kOldRecordHeader, length, Get<std::uint32_t>(data + at + 4));
    };
    std::size_t at = 0;
    while (at + kOldRecordHeader <= size && budget > 0) {
      const auto length = Get<std::uint32_t>(data + at);
      const auto crc = Get<std::uint32_t>(data + at + 4);
      const bool sane = length <= limits_.maxRecordBytes;
      const bool fits = at + kOldRecordHeader + length <= size;
      if (sane && fits && checks(at + kOldRecordHeader, length, crc)) {
        add(at + kOldRecordHeader, length, crc);
        at += kOldRecordHeader + length;
        continue;
      }
      std::size_t next = at + 1;
      while (next + kOldRecordHeader <= size && budget > 0 && !readsWhole(next)) ++next;
      if (next + kOldRecordHeader > size || budget == 0) {
        ++(sane && !fits ? report.torn : sane ? report.checksum : report.length);
        at = size;
        break;
      }
      ++(sane ? report.checksum : report.length);
      at = next;
    }
    if (at < size) ++report.torn;
  }
  if (budget == 0) ++report.unmarked;
  if (fileSize > size) ++report.unreadRest;
  if (report.Skipped() != before.Skipped() || report.unreadRest != before.unreadRest) {
    report.damagedFiles.push_back(SegmentPath(number).filename().string());
  }
  return added;
}

void EventJournal::DropOldestLocked() {
  ++(entries_.front().sequence <= inFlightThrough_ ? droppedInFlight_ : dropped_);
  ReleaseOldestLocked();
}

void EventJournal::ReleaseOldestLocked() {
  const Entry& oldest = entries_.front();
  if (oldest.segment != 0) {
    head_ = {oldest.segment, oldest.offset + oldest.size};
    // Segments before it hold nothing queued and are gone, so it is one of the first.
    for (Segment& segment : segments_) {
      if (segment.number == oldest.segment) {
        --segment.live;
        break;
      }
    }
  }
  queuedBytes_ -= kRecordHeader + oldest.size;
  entries_.pop_front();
}

std::vector<std::filesystem::path> EventJournal::PassedSegmentsLocked() {
  // Unlinking needs no free space, so a full disk gets room back this way. The segment being
  // appended to stays for the next append, unless the disk is refusing writes.
  std::vector<std::filesystem::path> passed;
  while (!segments_.empty() && segments_.front().live == 0) {
    const bool current = fd_ >= 0 && segments_.front().number == segment_;
    if (current && !writeFailing_) break;
    if (current) {
      ::close(fd_);
      fd_ = -1;
    }
    passed.push_back(SegmentPath(segments_.front().number));
    segments_.pop_front();
  }
  return passed;
}

std::optional<EventJournal::HeadWrite> EventJournal::NextHeadLocked() {
  if (!onDisk_ || !headWritable_) return std::nullopt;
  return HeadWrite{head_, ++headGeneration_};
}

void EventJournal::WriteHead(const HeadWrite& write) {
  char image[kHeadFileBytes] = {};
  PutVersionHeader(image, kHeadMagic);
  const std::size_t slot = kSegmentHeader + (write.generation % 2) * kHeadSlot;
  Put<std::uint64_t>(image + slot, write.generation);
  Put<std::uint32_t>(image + slot + 8, write.head.segment);
  Put<std::uint64_t>(image + slot + 12, write.head.offset);
  Put<std::uint32_t>(image + slot + kHeadSlot - 4, Crc32(image + slot, kHeadSlot - 4));
  std::lock_guard lock(headMutex_);
  if (headFd_ < 0) {
    headFd_ =
        ::open((folder_ / kHeadFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (headFd_ < 0) return;
  }
  // A head file of the previous format, or a new one, is written whole once; then a slot at a
  // time. Slots are written in place, which needs no free space; a head written late, or cut
  // short, leaves the other slot's, which is older: a power loss or a kill may bring back
  // events already sent, which the service de-duplicates, never lose one.
  if (!headFormatted_) {
    headFormatted_ =
        ::pwrite(headFd_, image, kHeadFileBytes, 0) == static_cast<ssize_t>(kHeadFileBytes);
    return;
  }
  (void)::pwrite(headFd_, image + slot, kHeadSlot, static_cast<off_t>(slot));
}

bool EventJournal::WriteRecordLocked(const char* header, const std::string& payload, Entry& entry,
                                     int& error) {
  char segmentHeader[kSegmentHeader];
  const bool fresh = fd_ < 0 || segmentSize_ >= limits_.segmentBytes;
  if (fresh) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(SegmentPath(nextSegment_).c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error = errno;
      if (error == EEXIST) ++nextSegment_;
      return false;
    }
    segment_ = nextSegment_;
    segmentSize_ = 0;
    PutVersionHeader(segmentHeader, kSegmentMagic);
  }
  // One call, so that a kill leaves the record whole or cut short, never interleaved.
  iovec parts[3];
  int count = 0;
  if (fresh) parts[count++] = {segmentHeader, kSegmentHeader};
  parts[count++] = {const_cast<char*>(header), kRecordHeader};
  parts[count++] = {const_cast<char*>(payload.data()), payload.size()};
  const std::size_t total = (fresh ? kSegmentHeader : 0) + kRecordHeader + payload.size();
  iovec* next = parts;
  std::size_t left = total;
  while (left > 0) {
    const ssize_t n = ::writev(fd_, next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      if (fresh) {
        // A failed append leaves no file behind.
        ::unlink(SegmentPath(segment_).c_str());
        ::close(fd_);
        fd_ = -1;
      } else if (::ftruncate(fd_, static_cast<off_t>(segmentSize_)) != 0) {
        // The torn tail could not be cut back: nothing more goes behind it.
        ::close(fd_);
        fd_ = -1;
      }
      return false;
    }
    left -= static_cast<std::size_t>(n);
    auto done = static_cast<std::size_t>(n);
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (done > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  if (fresh) {
    segments_.push_back({segment_, 0, {}});
    ++nextSegment_;
  }
  ++segments_.back().live;
  entry.segment = segment_;
  entry.offset = segmentSize_ + (fresh ? kSegmentHeader : 0) + kRecordHeader;
  segmentSize_ += total;
  return true;
}

void EventJournal::Append(std::string event) {
  char header[kRecordHeader];
  const auto size = static_cast<std::uint32_t>(event.size());
  const std::uint32_t crc = Crc32(event.data(), event.size());
  std::memcpy(header, kRecordMark, 4);
  Put<std::uint32_t>(header + 4, size);
  Put<std::uint32_t>(header + 8, crc);

  std::string line;
  LogLevel level = LogLevel::Info;
  {
    std::lock_guard lock(mutex_);
    const std::size_t bytes = kRecordHeader + size;
    while (!entries_.empty() &&
           (entries_.size() >= limits_.maxEvents || queuedBytes_ + bytes > limits_.maxBytes)) {
      DropOldestLocked();
    }
    // Unlinked at once, so that a full disk has the room for this event.
    for (const auto& path : PassedSegmentsLocked()) ::unlink(path.c_str());
    // Queued before anything can fail; what follows decides only where its text is kept.
    entries_.push_back({nextSequence_++, 0, 0, size, crc, nullptr});
    queuedBytes_ += bytes;
    Entry& entry = entries_.back();
    int error = 0;
    const bool stored = onDisk_ && WriteRecordLocked(header, event, entry, error);
    if (!stored) entry.text = std::make_shared<const std::string>(std::move(event));
    if (onDisk_ && !stored) {
      if (!writeFailing_) {
        writeFailing_ = true;
        memoryOnlySinceFailure_ = 0;
        level = LogLevel::Warning;
        line = "The analytics queue cannot be written (" + ErrorText(error) +
               "): new events are kept in memory only until it can";
      }
      ++memoryOnlySinceFailure_;
    } else if (stored && writeFailing_) {
      writeFailing_ = false;
      line = "The analytics queue is written to disk again; " +
             std::to_string(memoryOnlySinceFailure_) + " events were kept in memory only meanwhile";
    }
  }
  if (!line.empty()) log_.Write(level, line);
}

std::size_t EventJournal::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

JournalBatch EventJournal::Peek(std::size_t maxCount, std::size_t maxBytes) {
  struct Part {
    std::uint32_t segment;
    std::uint64_t offset;
    std::uint32_t size;
    std::uint32_t crc;
    std::shared_ptr<const std::string> text;
  };
  std::vector<Part> parts;
  std::vector<std::pair<std::uint32_t, std::shared_ptr<const Reader>>> files;
  JournalBatch batch;
  {
    std::lock_guard lock(mutex_);
    // The batch peeked last was not delivered: what the bound dropped from it is lost.
    dropped_ += droppedInFlight_;
    droppedInFlight_ = 0;
    std::size_t bytes = 0;
    for (const Entry& entry : entries_) {
      if (parts.size() >= maxCount) break;
      if (!parts.empty() && bytes + entry.size + 1 > maxBytes) break;
      bytes += entry.size + 1;
      parts.push_back({entry.segment, entry.offset, entry.size, entry.crc, entry.text});
      batch.lastSequence = entry.sequence;
      if (entry.segment != 0 && (files.empty() || files.back().first != entry.segment)) {
        // The segments before it hold nothing queued and are gone, so it is one of the first.
        for (Segment& segment : segments_) {
          if (segment.number != entry.segment) continue;
          if (!segment.reader) {
            segment.reader = std::make_shared<const Reader>(
                ::open(SegmentPath(segment.number).c_str(), O_RDONLY | O_CLOEXEC));
          }
          files.emplace_back(segment.number, segment.reader);
          break;
        }
      }
    }
    inFlightThrough_ = batch.lastSequence;
  }
  batch.events.reserve(parts.size());
  std::size_t unreadable = 0;
  std::size_t file = 0;
  for (const Part& part : parts) {
    if (part.text) {
      batch.events.push_back(*part.text);
      continue;
    }
    while (files[file].first != part.segment) ++file;
    std::string text(part.size, '\0');
    std::size_t done = 0;
    while (files[file].second->fd >= 0 && done < text.size()) {
      const ssize_t n = ::pread(files[file].second->fd, text.data() + done, text.size() - done,
                                static_cast<off_t>(part.offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == text.size() && Crc32(text.data(), text.size()) == part.crc) {
      batch.events.push_back(std::move(text));
    } else {
      ++unreadable;
    }
  }
  if (unreadable > 0) {
    log_.Warning(std::to_string(unreadable) +
                 " analytics events queued on disk could not be read back and are dropped");
  }
  return batch;
}

void EventJournal::RemoveThrough(std::uint64_t sequence) {
  std::vector<std::filesystem::path> passed;
  std::optional<HeadWrite> head;
  {
    std::lock_guard lock(mutex_);
    while (!entries_.empty() && entries_.front().sequence <= sequence) ReleaseOldestLocked();
    if (sequence >= inFlightThrough_) {
      // What the bound dropped from the batch in flight arrived with it.
      droppedInFlight_ = 0;
      inFlightThrough_ = 0;
    }
    passed = PassedSegmentsLocked();
    head = NextHeadLocked();
  }
  // Outside the lock, which the caller's thread may be waiting for. The segments go first:
  // that needs no room, and on a full disk it makes the room.
  for (const auto& path : passed) ::unlink(path.c_str());
  if (head) WriteHead(*head);
}

std::size_t EventJournal::TakeDroppedCount() {
  std::size_t dropped = 0;
  std::optional<HeadWrite> head;
  {
    std::lock_guard lock(mutex_);
    std::swap(dropped, dropped_);
    if (dropped > 0) head = NextHeadLocked();
  }
  // Said together with the head that leaves them behind, so that a restart neither brings
  // back what was counted as dropped nor drops what was not counted.
  if (head) WriteHead(*head);
  return dropped;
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
