/*
 * Checks the journal from outside, through its public calls and the bytes it leaves in its folder.
 * Tests queue numbered events, let the journal go out of scope to stand for a restart, then open a
 * new one on the same folder and compare what comes back, in order. For damage, the folder is read
 * into a map of file name to bytes, altered in memory and written back before a journal loads it.
 * Some tests spell out the file bytes by hand, which ties the reader to layouts written by other
 * builds. The fixture's one log gathers lines from each journal given it until it is cleared, so
 * checks on its lines depend on where that happens.
 */
#include "backends/analytics/event_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/capturing_log.h"

namespace quillfen::backends {
namespace {

using Files = std::map<std::string, std::string>;  // file name -> bytes

// The padding runs from 0 to 30 bytes and starts again every seven events, so records differ in
// length and segment boundaries fall at uneven places. Event(0) is 31 bytes long, Event(1) 36, and
// Event(7) is back to 31.
std::string Event(int n) {
  return "{\"type\":\"track\",\"n\":" + std::to_string(n) + ",\"pad\":\"" +
         std::string(static_cast<std::size_t>(n % 7) * 5, 'p') + "\"}";
}

// The range is half open: Events(4, 10) gives events 4 to 9, and equal bounds give an empty list.
std::vector<std::string> Events(int from, int to) {
  std::vector<std::string> events;
  for (int n = from; n < to; ++n) events.push_back(Event(n));
  return events;
}

// The fixture clears the folder before and after each test, so a test starts with no journal files
// even if an earlier run was killed before it could tidy up.
class JournalTest : public ::testing::Test {
 protected:
  JournalTest() { std::filesystem::remove_all(folder); }
  ~JournalTest() override { std::filesystem::remove_all(folder); }

  // Reads without removing, with limits far above what these tests queue. It is still a Peek: the
  // events it returns become the batch in flight, which matters to a test that counts drops
  // afterwards.
  static std::vector<std::string> All(EventJournal& journal) {
    return journal.Peek(1'000'000, 1'000'000'000).events;
  }
  // Loads the folder as a new process would and closes the journal again on return, which lets go
  // of the folder's lock. While another journal holds that lock, the one made here is memory-only
  // and returns nothing from disk.
  std::vector<std::string> Reload(JournalLimits limits = {}) {
    EventJournal journal(folder, log, limits);
    return All(journal);
  }
  // Picks segments by extension, which leaves out the head and the lock. A directory is listed in
  // no set order, so the paths are sorted; the numbers in the names are padded with zeros, so this
  // is also their order by number, and back() is the newest.
  std::vector<std::filesystem::path> Segments() const {
    std::vector<std::filesystem::path> found;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
      if (item.path().extension() == ".log") found.push_back(item.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // Takes the bytes of every file, the head and the lock included. Binary mode keeps them exact,
  // and the map orders them by name, so segments come out oldest first.
  Files Snapshot() const {
    Files files;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(item.path(), std::ios::binary);
      files[item.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
  }
  // Makes the folder hold exactly these files: whatever the map does not name is gone afterwards.
  // Each stream is a temporary that closes at the end of its statement, so the bytes are written
  // out before a journal opens the folder.
  void Restore(const Files& files) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : files) {
      std::ofstream(folder / name, std::ios::binary) << bytes;
    }
  }
  // The events still queued in a journal whose first `from` events were delivered.
  Files QueuedJournal(int from, int to, JournalLimits limits) {
    {
      EventJournal journal(folder, log, limits);
      for (int n = 0; n < to; ++n) journal.Append(Event(n));
      // Sequences start at 1 in an empty folder, so Event(n) has sequence n + 1. With `from` at 2,
      // sequences 1 and 2 go, which are events 0 and 1.
      if (from > 0) journal.RemoveThrough(static_cast<std::uint64_t>(from));
    }
    // Leaves only the lines of later loads for the caller to check.
    log.Clear();
    return Snapshot();
  }

  // The process id keeps test processes running side by side out of each other's folder.
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("journal-test-" + std::to_string(::getpid()));
  fakes::CapturingLog log;
};

TEST_F(JournalTest, WhatWasQueuedAndNotRemovedComesBackInOrderAfterARestart) {
  {
    // With segments this small the ten events spread over several files. Events 0 and 1 bring the
    // first to 8 + 43 + 48 = 99 bytes, past 64, so event 2 begins the second; delivering events 0
    // to 3 then leaves both files wholly behind.
    EventJournal journal(folder, log, {.segmentBytes = 64});
    for (int i = 0; i < 10; ++i) journal.Append(Event(i));
    const auto batch = journal.Peek(4, 1'000'000);
    ASSERT_EQ(batch.events.size(), 4u);
    journal.RemoveThrough(batch.lastSequence);
  }
  {
    EventJournal journal(folder, log, {.segmentBytes = 64});
    EXPECT_EQ(All(journal), Events(4, 10));
    journal.Append(Event(10));
    journal.RemoveThrough(journal.Peek(100, 1'000'000).lastSequence);
    EXPECT_EQ(journal.Size(), 0u);
  }
  // Only the segment last written is left.
  EXPECT_EQ(Segments().size(), 1u);
  EXPECT_EQ(Reload(), std::vector<std::string>{});
  EXPECT_EQ(log.Lines(), std::vector<fakes::LogLine>{});
}

TEST_F(JournalTest, ATornLastRecordIsSkippedAndLaterAppendsStayReadable) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
  } cases[] = {
      {"cut inside the header",
       [](const std::filesystem::path& p) {
         // Takes off the payload and 5 bytes more, so 7 of the record's 12 header bytes remain and
         // its length field is itself incomplete.
         std::filesystem::resize_file(p, std::filesystem::file_size(p) - Event(1).size() - 5);
       }},
      {"cut inside the payload",
       [](const std::filesystem::path& p) {
         std::filesystem::resize_file(p, std::filesystem::file_size(p) - 3);
       }},
      {"payload bytes changed",
       [](const std::filesystem::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         // Overwrites the quote before the closing brace. The length still fits the file, so only
         // the checksum can tell that the record is damaged.
         f.seekp(-2, std::ios::end);
         f.put('X');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    {
      EventJournal journal(folder, log);
      journal.Append(Event(0));
      journal.Append(Event(1));
    }
    c.damage(Segments().back());
    {
      EventJournal journal(folder, log);
      EXPECT_EQ(All(journal), Events(0, 1));
      // Appending after the damage is the point: the new record must be found on the next load
      // even though a broken one was written before it.
      journal.Append(Event(2));
    }
    EXPECT_EQ(Reload(), (std::vector<std::string>{Event(0), Event(2)}));
  }
}

// Every byte of a journal of three segments damaged in turn: only the record holding the byte
// is lost, the load says so in one line, and nothing of the rest is deleted.
TEST_F(JournalTest, AFlippedByteAnywhereCostsOnlyTheRecordItIsIn) {
  const JournalLimits limits{.segmentBytes = 400};
  const Files original = QueuedJournal(0, 30, limits);
  ASSERT_GE(original.size(), 4u);  // three segments or more, the head and the lock
  std::map<int, int> flipsByLoss;
  for (const auto& [name, bytes] : original) {
    if (!name.ends_with(".log")) continue;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      SCOPED_TRACE(name + " byte " + std::to_string(at));
      Files damaged = original;
      // XOR with a value other than zero changes the byte whatever it held, so no round tests an
      // undamaged journal.
      damaged[name][at] = static_cast<char>(damaged[name][at] ^ 0x5A);
      Restore(damaged);
      log.Clear();
      const auto read = Reload(limits);
      for (const auto& [kept, unused] : original) {
        if (kept.ends_with(".log")) {
          ASSERT_TRUE(std::filesystem::exists(folder / kept)) << kept;
        }
      }
      const int lost = 30 - static_cast<int>(read.size());
      ++flipsByLoss[lost];
      ASSERT_LE(lost, 1);
      // What was read is the queue without the damaged record, in order.
      std::size_t next = 0;
      // Walks the full list and moves `next` on only at a match. If event 7 is missing, read[7] is
      // event 8: `next` waits at 7 for one step, then goes on and ends at 29. An event out of
      // order or repeated would leave it short of the end.
      for (const auto& event : Events(0, 30)) {
        if (next < read.size() && read[next] == event) ++next;
      }
      ASSERT_EQ(next, read.size());
      // A flip outside the records, such as in a segment's own header, may lose no event; the log
      // is not checked for those.
      if (lost == 1) {
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_NE(log.Lines()[0].message.find("skipped 1 ("), std::string::npos)
            << log.Lines()[0].message;
        EXPECT_NE(log.Lines()[0].message.find(name), std::string::npos);
      }
    }
  }
  // Puts into the test report how many flips lost no event and how many lost one; the split itself
  // is not asserted.
  for (const auto& [lost, flips] : flipsByLoss) {
    ::testing::Test::RecordProperty("flipsLosing" + std::to_string(lost), flips);
  }
}

// The journal cut short at every length: what lies wholly before the cut is read; the other
// segments lose nothing.
TEST_F(JournalTest, ATruncatedSegmentKeepsEveryRecordBeforeTheCut) {
  const JournalLimits limits{.segmentBytes = 400};
  const Files original = QueuedJournal(0, 30, limits);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : original) {
    if (name.ends_with(".log")) names.push_back(name);
  }
  ASSERT_GE(names.size(), 3u);
  // The second of at least three, so there are segments on both sides that must come through
  // whole.
  const std::string& middle = names[1];
  // The events of each segment, read from the whole journal one segment at a time.
  const auto eventsOf = [&](const std::string& segment, std::size_t length) {
    // With no head file beside it, the segment is read from its first record, and the events that
    // come back are its own alone.
    Files only;
    only[segment] = original.at(segment).substr(0, length);
    Restore(only);
    return Reload(limits);
  };
  const auto whole = eventsOf(middle, original.at(middle).size());
  for (std::size_t cut = 0; cut < original.at(middle).size(); ++cut) {
    SCOPED_TRACE(cut);
    Files damaged = original;
    damaged[middle].resize(cut);
    Restore(damaged);
    // Must come before the call below, which replaces the whole folder with the one cut segment.
    const auto read = Reload(limits);
    const auto kept = eventsOf(middle, cut);
    // Whole records before the cut survive; exactly the cut-off part of this segment is lost.
    ASSERT_LE(kept.size(), whole.size());
    for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], whole[i]);
    // If the segment held 7 events and the cut left 3, the journal must return 30 - (7 - 3) = 26.
    // The size check above also keeps the inner subtraction, which is unsigned, from wrapping.
    ASSERT_EQ(read.size(), 30 - (whole.size() - kept.size()));
  }
}

TEST_F(JournalTest, FilesOfTheUnmarkedPreviousFormatAreReadAndTheirDamageSkipped) {
  // Length and CRC-32, then the payload; no file header, no record mark; the head as text.
  const auto oldRecord = [](const std::string& payload) {
    // The eight bytes are filled in below, each number with its lowest byte first.
    std::string record(8, '\0');
    const auto put = [&record](std::size_t at, std::uint32_t value) {
      for (int i = 0; i < 4; ++i) record[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(0, static_cast<std::uint32_t>(payload.size()));
    put(4, Crc32(payload.data(), payload.size()));
    return record + payload;
  };
  std::string first;
  std::string second;
  for (int n = 0; n < 5; ++n) first += oldRecord(Event(n));
  for (int n = 5; n < 10; ++n) second += oldRecord(Event(n));
  // The head counts bytes, not events: 8 + 31 for event 0 and 8 + 36 for event 1 make 83, where
  // event 2 begins.
  const std::size_t delivered = oldRecord(Event(0)).size() + oldRecord(Event(1)).size();
  // Of the 20 bytes, 8 pass over the record's header, so byte 12 of the payload changes while its
  // length stays right and event 7 can still be found.
  second[oldRecord(Event(5)).size() + 20] ^= 0x21;  // inside event 6's payload
  // The whole header and one byte of payload: the length promises more than the file holds, so the
  // load counts it as cut short and not as a failed checksum.
  second += oldRecord(Event(10)).substr(0, 9);      // torn by a kill
  Restore({{"events-00000003.log", first},
           {"events-00000004.log", second},
           {"events-00000002.log", oldRecord(Event(99))},  // delivered before the head
           {"head", "3 " + std::to_string(delivered) + "\n"}});
  {
    EventJournal journal(folder, log);
    std::vector<std::string> expected = Events(2, 6);
    for (int n = 7; n < 10; ++n) expected.push_back(Event(n));
    EXPECT_EQ(All(journal), expected);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].message.find("skipped 2 (1 failing their checksum, 1 cut short"),
              std::string::npos)
        << log.Lines()[0].message;
    journal.Append(Event(11));
    // Takes events 2 to 5, which lie in both old files. Segment 3 is then empty and must go, while
    // segment 4 still holds 7 to 9.
    const auto batch = journal.Peek(4, 1'000'000);
    journal.RemoveThrough(batch.lastSequence);
  }
  std::vector<std::string> expected = Events(7, 10);
  expected.push_back(Event(11));
  EXPECT_EQ(Reload(), expected);
  EXPECT_FALSE(std::filesystem::exists(folder / "events-00000002.log"));
  EXPECT_FALSE(std::filesystem::exists(folder / "events-00000003.log"));
}

// The bytes of a string literal, NULs included.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  // N counts the NUL that ends the literal, which is left off. Passing the length matters, as a
  // string built from the pointer alone would stop at the first NUL inside.
  return {literal, N - 1};
}

TEST_F(JournalTest, AJournalWrittenByAnEarlierBuildReadsBackAndIsWrittenTheSameWay) {
  // Four events in segments of 64 bytes, the first delivered: each record is its mark, length
  // and CRC-32, then the payload; the head's newer slot names segment 1 at byte 50.
  const Files written = {
      {"events-00000001.log", Bytes("QFAJ\x02\x00\xFD\xFF") +
                                  Bytes("\xFF\xFEqr\x1E\x00\x00\x00\xEB\xA4\xDE\x23") +
                                  R"({"event":"Application Opened"})" +
                                  Bytes("\xFF\xFEqr\x20\x00\x00\x00\x0A\x9B\x72\xF7") +
                                  R"({"event":"Login Selected","n":1})"},
      {"events-00000002.log",
       Bytes("QFAJ\x02\x00\xFD\xFF") + Bytes("\xFF\xFEqr\x1E\x00\x00\x00\x4B\x37\xE4\xED") +
           R"({"event":"Application Closed"})" +
           Bytes("\xFF\xFEqr\x0E\x00\x00\x00\xAD\x9A\x48\xF7") + "{\"event\":\"\xC3\xA9\"}"},
      {"head", Bytes("QFAH\x02\x00\xFD\xFF"
                     "\x02\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x32\x00\x00\x00\x00\x00"
                     "\x00\x00\x6E\xF5\x56\x99"
                     "\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                     "\x00\x00\xCB\xA0\xB2\x6A")},
  };
  const std::vector<std::string> events = {
      R"({"event":"Application Opened"})", R"({"event":"Login Selected","n":1})",
      R"({"event":"Application Closed"})", "{\"event\":\"\xC3\xA9\"}"};
  // Byte 50 is the end of the first record: 8 of file header, 12 of mark, length and CRC-32, and
  // 30 of payload. Reading therefore starts at the second event.
  Restore(written);
  EXPECT_EQ(Reload({.segmentBytes = 64}),
            std::vector<std::string>(events.begin() + 1, events.end()));
  EXPECT_EQ(log.Lines(), std::vector<fakes::LogLine>{});

  std::filesystem::remove_all(folder);
  {
    EventJournal journal(folder, log, {.segmentBytes = 64});
    for (const auto& event : events) journal.Append(event);
    // A batch of one delivers just the first event, which brings the journal to the state spelled
    // out above.
    journal.RemoveThrough(journal.Peek(1, 1'000'000).lastSequence);
  }
  Files now = Snapshot();
  // The lock file is not part of the format, so it is taken out before the folder is compared byte
  // for byte. A change to the layout, the segment rule or the way the head's slots are filled
  // fails here.
  now.erase("lock");
  EXPECT_EQ(now, written);
}

TEST_F(JournalTest, AFileOfAnotherFormatVersionIsLeftInPlaceAndNamed) {
  // This build's segment header with version 9.
  std::string future = "QFAJ";
  // The length is given because the version's second byte is a NUL, which would otherwise end the
  // string.
  future += std::string("\x09\x00\xF6\xFF", 4);
  future += "records of a later build";
  std::string futureHead = "QFAH";
  futureHead += std::string("\x09\x00\xF6\xFF", 4);
  futureHead += std::string(48, '\x01');
  Restore({{"events-00000005.log", future}, {"head", futureHead}});
  {
    EventJournal journal(folder, log, {.segmentBytes = 64});
    EXPECT_EQ(All(journal), std::vector<std::string>{});
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].message,
              "The analytics queue holds files of a format this build does not read, left in "
              "place: head (version 9), events-00000005.log (version 9)");
    // New segments go after it, are delivered and deleted; the later build's files stay.
    for (int n = 0; n < 6; ++n) journal.Append(Event(n));
    // The six events fill four segments of their own, and delivering them all leaves just the last
    // of these beside the later build's file.
    journal.RemoveThrough(journal.Peek(100, 1'000'000).lastSequence);
  }
  const Files after = Snapshot();
  EXPECT_EQ(after.at("events-00000005.log"), future);
  EXPECT_EQ(after.at("head"), futureHead);
  int segments = 0;
  for (const auto& [name, bytes] : after) segments += name.ends_with(".log") ? 1 : 0;
  EXPECT_EQ(segments, 2);  // the later build's, and the one last written
}

TEST_F(JournalTest, ADamagedHeadFileSendsFromTheStartAndSaysSo) {
  {
    EventJournal journal(folder, log);
    for (int n = 0; n < 4; ++n) journal.Append(Event(n));
    journal.RemoveThrough(1);
    journal.RemoveThrough(2);  // the newer slot
  }
  EXPECT_EQ(Reload(), Events(2, 4));
  // The older slot stands in for a damaged newer one; with both damaged everything still on
  // disk is read.
  std::string head = Snapshot().at("head");
  ASSERT_EQ(head.size(), 56u);  // the mark and version, then two slots of 24 bytes
  std::set<std::vector<std::string>> read;
  // Each slot is damaged alone, from the same undamaged head. The results go into a set, so the
  // test does not depend on which of the two holds the newer position.
  for (const std::size_t slot : {8, 32}) {
    std::string damaged = head;
    damaged[slot + 9] ^= 0x10;
    std::ofstream(folder / "head", std::ios::binary) << damaged;
    read.insert(Reload());
  }
  EXPECT_EQ(read, (std::set<std::vector<std::string>>{Events(1, 4), Events(2, 4)}));
  // One good slot is enough for the load to say nothing.
  EXPECT_EQ(log.Lines(), std::vector<fakes::LogLine>{});
  // Starts past the mark and version, so the file still counts as this format and is reported as
  // damaged, not as another version. Events 0 and 1 can come back because they share a segment
  // with events still queued, so their bytes were never deleted.
  for (std::size_t at = 8; at < head.size(); ++at) head[at] ^= 0x10;
  std::ofstream(folder / "head", std::ios::binary) << head;
  log.Clear();
  EXPECT_EQ(Reload(), Events(0, 4));
  EXPECT_TRUE(log.Contains("head file is damaged"));
}

TEST_F(JournalTest, TheBoundInEventsAndInBytesDropsTheOldestAtAppendAndCountsThem) {
  {
    EventJournal journal(folder, log, {.maxEvents = 3});
    for (int n = 0; n < 5; ++n) journal.Append(Event(n));
    EXPECT_EQ(All(journal), Events(2, 5));
    EXPECT_EQ(journal.TakeDroppedCount(), 2u);
    EXPECT_EQ(journal.TakeDroppedCount(), 0u);
  }
  // A smaller bound on the next start drops again, and says so.
  {
    EventJournal journal(folder, log, {.maxEvents = 2});
    EXPECT_EQ(All(journal), Events(3, 5));
    EXPECT_EQ(journal.TakeDroppedCount(), 1u);
  }
  std::filesystem::remove_all(folder);
  // In bytes: the files on disk stay within the bound and a segment, with no uploader.
  const std::string big(1000, 'b');
  const JournalLimits limits{.maxBytes = 20'000, .segmentBytes = 4096};
  EventJournal journal(folder, log, limits);
  std::uintmax_t peak = 0;
  for (int n = 0; n < 500; ++n) {
    journal.Append(big);
    peak = std::max(peak, journal.BytesOnDisk());
  }
  EXPECT_EQ(journal.Size(), 19u);  // 19 records of 1,012 bytes fit 20,000
  EXPECT_EQ(journal.TakeDroppedCount(), 481u);
  // Dropped records keep their space until their whole segment is behind the head. A segment
  // closes only once past 4,096 bytes, here after five records at 8 + 5 × 1,012 = 5,068, hence the
  // one record of slack on top.
  EXPECT_LE(peak, limits.maxBytes + limits.segmentBytes + 1012);
}

TEST_F(JournalTest, DropsFromABatchInFlightCountOnlyWhenItIsNotDelivered) {
  EventJournal journal(folder, log, {.maxEvents = 3});
  for (int n = 0; n < 3; ++n) journal.Append(Event(n));
  auto batch = journal.Peek(3, 1'000'000);  // 0, 1, 2 on their way
  journal.Append(Event(3));                 // drops 0 meanwhile
  journal.Append(Event(4));                 // and 1
  // The batch ends at event 2, the only one of it still queued. Its delivery also settles events 0
  // and 1, dropped while on their way, so they do not count as lost.
  journal.RemoveThrough(batch.lastSequence);
  EXPECT_EQ(journal.TakeDroppedCount(), 0u);  // they arrived
  EXPECT_EQ(All(journal), Events(3, 5));

  batch = journal.Peek(2, 1'000'000);  // 3, 4
  journal.Append(Event(5));
  journal.Append(Event(6));    // drops 3
  // A new Peek gives up the batch before it as undelivered, and that is when event 3 turns from
  // dropped in flight into lost.
  journal.Peek(3, 1'000'000);  // the upload failed and is tried again: 3 is lost
  EXPECT_EQ(journal.TakeDroppedCount(), 1u);
}

TEST_F(JournalTest, ASecondJournalOnTheFolderKeepsItsEventsInMemoryAndSaysWhy) {
  EventJournal first(folder, log);
  first.Append(Event(0));
  fakes::CapturingLog secondLog;
  {
    // Both journals live in one process here, so the lock must refuse a second holder even there.
    // A POSIX record lock taken with fcntl belongs to the process and would let this one in.
    EventJournal second(folder, secondLog);
    EXPECT_FALSE(second.OnDisk());
    second.Append(Event(100));
    second.Append(Event(101));
    EXPECT_EQ(All(second), Events(100, 102));
    ASSERT_EQ(secondLog.Lines().size(), 1u);
    EXPECT_EQ(secondLog.Lines()[0].message,
              "The analytics queue is kept in memory only: another process is using its folder " +
                  folder.string() + ". Events are sent, but not kept across a restart");
  }
  // The second journal has come and gone by now; the first must still own the folder and hold none
  // of the other's events.
  first.Append(Event(1));
  EXPECT_EQ(All(first), Events(0, 2));
  EXPECT_TRUE(first.OnDisk());
}

TEST_F(JournalTest, AppendsAndRemovalsFromTwoThreadsLoseAndRepeatNothing) {
  constexpr int kEvents = 3000;
  EventJournal journal(folder, log, {.segmentBytes = 4096});
  std::vector<std::string> removed;
  std::atomic<bool> done{false};
  std::thread uploader([&] {
    // The order of the two tests matters. `done` is set after the last append, so once it reads
    // true, Size() counts all that is left; asking for the size first could miss events appended
    // in between and end the loop early.
    while (!done.load() || journal.Size() > 0) {
      const auto batch = journal.Peek(7, 1'000'000);
      if (batch.events.empty()) continue;
      removed.insert(removed.end(), batch.events.begin(), batch.events.end());
      journal.RemoveThrough(batch.lastSequence);
    }
  });
  for (int i = 0; i < kEvents; ++i) journal.Append(std::to_string(i));
  done.store(true);
  // Only the uploader touches `removed` until this join, which is what lets the checks below read
  // it without a lock.
  uploader.join();
  ASSERT_EQ(removed.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(removed[i], std::to_string(i));
  EXPECT_EQ(Reload(), std::vector<std::string>{});
}

TEST(Crc32, MatchesTheStandardCheckValueAndTheBitwiseDefinitionAtEveryLengthAndOffset) {
  // The widely published check value for this CRC.
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
  // The definition, one bit at a time.
  const auto bitwise = [](const unsigned char* p, std::size_t n) {
    // The register starts as all ones and is inverted at the end; 0xEDB88320 is the CRC-32
    // polynomial with its bits reversed, which is why the bits shift out to the right.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  };
  std::vector<unsigned char> bytes(80);
  std::uint32_t seed = 12345;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. The top byte is
  // used because the low bits of such a generator repeat after a short cycle.
  for (auto& b : bytes) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
  // Eight starting offsets with every length that fits cover unaligned starts and odd tails, where
  // a CRC that takes several bytes at a time would go wrong.
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; offset + length <= bytes.size(); ++length) {
      SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(length));
      ASSERT_EQ(Crc32(bytes.data() + offset, length), bitwise(bytes.data() + offset, length));
    }
  }
}

}  // namespace
}  // namespace quillfen::backends
