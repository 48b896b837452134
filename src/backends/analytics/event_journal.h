#pragma once
// The analytics client's durable queue: events appended to segment files of one folder, each
// record checksummed, the position of the oldest event still queued kept in a head file. An
// append that has returned survives the process being killed; a torn last record is skipped.
//   EventJournal journal(folder);  journal.Append(eventJson);
//   auto batch = journal.Peek(100, 500'000);  ...  journal.RemoveThrough(batch.lastSequence);

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillfen::backends {

struct JournalLimits {
  // When full, the oldest event makes room for the new one.
  std::size_t maxEvents = 10'000;
  // A segment that has grown past this is closed and a new one begun.
  std::size_t segmentBytes = 1024 * 1024;
  // A longer record read back is taken for damage.
  std::size_t maxRecordBytes = 1024 * 1024;
};

struct JournalBatch {
  std::vector<std::string> events;  // oldest first
  std::uint64_t lastSequence = 0;   // of the last event in `events`
};

// Safe to use from several threads: appends come from the caller's thread, peeks and
// removals from the uploader.
class EventJournal {
 public:
  // Creates the folder when missing and reads back what an earlier process left queued.
  // Throws std::system_error when the folder cannot be used.
  explicit EventJournal(std::filesystem::path folder, JournalLimits limits = {});
  ~EventJournal();
  EventJournal(const EventJournal&) = delete;
  EventJournal& operator=(const EventJournal&) = delete;

  // Throws std::system_error when the write fails; the event stays queued in memory then.
  void Append(std::string event);

  std::size_t Size() const;
  // The oldest events, at most `maxCount`, together at most `maxBytes` long, but at least one
  // whenever any is queued. Nothing is removed.
  JournalBatch Peek(std::size_t maxCount, std::size_t maxBytes) const;
  // Removes every event up to and including `sequence` and records the new head on disk;
  // segments left wholly behind are deleted.
  void RemoveThrough(std::uint64_t sequence);
  // Events that the bound dropped since the last call, counting those dropped on reading back.
  std::size_t TakeDroppedCount();
  // Bytes of the segment files now on disk.
  std::uintmax_t BytesOnDisk() const;

 private:
  struct Entry {
    std::uint64_t sequence;
    std::uint32_t segment;
    std::uint64_t endOffset;  // in its segment, just past the record
    // Shared, so that a peek copies pointers under the lock and the texts outside it.
    std::shared_ptr<const std::string> event;
  };
  struct Position {
    std::uint32_t segment = 0;
    std::uint64_t offset = 0;
  };

  void Load();
  void OpenSegment(std::uint32_t number);
  void DropOldestLocked();
  void PersistHead(Position head);
  std::filesystem::path SegmentPath(std::uint32_t number) const;

  const std::filesystem::path folder_;
  const JournalLimits limits_;
  mutable std::mutex mutex_;  // guards everything below
  std::deque<Entry> entries_;
  std::uint64_t nextSequence_ = 1;
  Position head_;  // just past the last record removed or dropped
  int fd_ = -1;
  std::uint32_t segment_ = 0;
  std::uint64_t segmentSize_ = 0;
  std::size_t dropped_ = 0;
  std::mutex headFileMutex_;  // one head-file writer at a time, outside mutex_
};

// The CRC-32 of zlib and PNG.
std::uint32_t Crc32(const void* data, std::size_t size);

}  // namespace quillfen::backends
