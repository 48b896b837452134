#pragma once
// The analytics client's durable queue: events appended to segment files of one folder, each
// record marked and checksummed, the position of the oldest event still queued kept in a head
// file. An append that has returned survives the process being killed. Only what an upload
// needs is held in memory: an event on disk is read back when its batch is made.
//   EventJournal journal(folder, log);  journal.Append(eventJson);
//   auto batch = journal.Peek(100, 500'000);  ...  journal.RemoveThrough(batch.lastSequence);
//
// What a damaged, full, read-only or shared folder costs:
// - A damaged record costs that record only: the reader skips it, finds the next by its mark,
//   and says once per load how many it skipped and why.
// - A file of a format version this build does not read is left in place and named.
// - A write that fails (a full disk, no inodes left) keeps the event in memory, cuts the torn
//   tail back and creates no file; the episode is logged when it starts and when it ends.
// - A folder that cannot be used, or that another process holds (a lock on it), makes the queue
//   memory-only for the run, said in one line.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"

namespace quillfen::backends {

struct JournalLimits {
  // When either is reached, the oldest events make room for the new one.
  std::size_t maxEvents = 10'000;
  std::size_t maxBytes = 4 * 1024 * 1024;  // the records' bytes, on disk or in memory
  // A segment that has grown past this is closed and a new one begun.
  std::size_t segmentBytes = 512 * 1024;
  // A longer record read back is taken for damage.
  std::size_t maxRecordBytes = 1024 * 1024;
};

struct JournalBatch {
  std::vector<std::string> events;  // oldest first
  std::uint64_t lastSequence = 0;   // of the last event the batch stands for
};

// Safe to use from several threads: appends come from the caller's thread, peeks and
// removals from the uploader. No call throws for a failure of the disk.
class EventJournal {
 public:
  // Creates the folder when missing, locks it and reads back what an earlier process left
  // queued; when any of that fails, the journal keeps its events in memory only.
  EventJournal(std::filesystem::path folder, Log& log, JournalLimits limits = {});
  ~EventJournal();
  EventJournal(const EventJournal&) = delete;
  EventJournal& operator=(const EventJournal&) = delete;

  // Whether the queue is kept in the folder; false when it is memory-only for this run.
  bool OnDisk() const { return onDisk_; }

  void Append(std::string event);

  std::size_t Size() const;
  // The oldest events, at most `maxCount`, together at most `maxBytes` long, but at least one
  // whenever any is queued; they are in flight until removed or peeked again. An event that
  // cannot be read back from disk is left out, and said so in the log.
  JournalBatch Peek(std::size_t maxCount, std::size_t maxBytes);
  // The batch up to and including `sequence` was delivered: its events leave the queue, the
  // new head is recorded on disk and segments left wholly behind are deleted.
  void RemoveThrough(std::uint64_t sequence);
  // Events that the bound dropped since the last call, counting those dropped on reading back
  // and not counting those of a batch in flight that was delivered after all.
  std::size_t TakeDroppedCount();
  // Bytes of the segment files now on disk.
  std::uintmax_t BytesOnDisk() const;

 private:
  struct Entry {
    std::uint64_t sequence;
    std::uint32_t segment;                    // 0: kept in memory only
    std::uint64_t offset;                     // of the payload in its segment
    std::uint32_t size;                       // of the payload
    std::uint32_t crc;                        // of the payload
    std::shared_ptr<const std::string> text;  // memory-only entries only
  };
  struct Position {
    std::uint32_t segment = 0;
    std::uint64_t offset = 0;
  };
  // A segment open for reading, shared with the batch being read so that a segment deleted
  // meanwhile stays readable until the batch is made.
  struct Reader {
    explicit Reader(int descriptor) : fd(descriptor) {}
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    const int fd;
  };
  struct Segment {
    std::uint32_t number;
    std::size_t live;                      // entries still queued in it
    std::shared_ptr<const Reader> reader;  // opened at its first read
  };
  // A head to record, made under mutex_ and written outside it.
  struct HeadWrite {
    Position head;
    std::uint64_t generation;
  };
  struct LoadReport;

  bool TakeFolder(std::string& whyNot);
  void Load(LoadReport& report);
  std::size_t LoadSegment(std::uint32_t number, const std::string& bytes, std::size_t fileSize,
                          Position head, LoadReport& report);
  bool WriteRecordLocked(const char* header, const std::string& payload, Entry& entry, int& error);
  void DropOldestLocked();
  void ReleaseOldestLocked();
  // The files of the segments that nothing queued is left in, to be unlinked once the lock
  // is let go.
  std::vector<std::filesystem::path> PassedSegmentsLocked();
  std::optional<HeadWrite> NextHeadLocked();
  void WriteHead(const HeadWrite& write);
  std::filesystem::path SegmentPath(std::uint32_t number) const;

  const std::filesystem::path folder_;
  const JournalLimits limits_;
  Log& log_;
  bool onDisk_ = false;  // set in the constructor, then read only
  int lockFd_ = -1;

  mutable std::mutex mutex_;  // guards everything below
  std::deque<Entry> entries_;
  std::size_t queuedBytes_ = 0;
  std::uint64_t nextSequence_ = 1;
  Position head_;                 // just past the last on-disk record removed or dropped
  std::deque<Segment> segments_;  // this format's segment files, oldest first
  std::uint32_t nextSegment_ = 1;
  int fd_ = -1;  // the segment being appended to, or none
  std::uint32_t segment_ = 0;
  std::uint64_t segmentSize_ = 0;
  bool headWritable_ = true;  // false while a head file of another version is in the folder
  std::uint64_t headGeneration_ = 0;
  std::size_t dropped_ = 0;
  // Dropped while in the batch in flight: lost only if that batch is not delivered.
  std::size_t droppedInFlight_ = 0;
  std::uint64_t inFlightThrough_ = 0;
  // Since the disk last refused a write; events appended meanwhile are memory-only.
  bool writeFailing_ = false;
  std::size_t memoryOnlySinceFailure_ = 0;

  std::mutex headMutex_;  // guards the two below; taken after mutex_ when both are
  int headFd_ = -1;
  bool headFormatted_ = false;  // whether the head file holds this format, so a slot may be written
};

// The CRC-32 of zlib and PNG, as zlib computes it.
std::uint32_t Crc32(const void* data, std::size_t size);

}  // namespace quillfen::backends
