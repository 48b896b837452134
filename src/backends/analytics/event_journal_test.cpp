#include "backends/analytics/event_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quillfen::backends {
namespace {

class JournalTest : public ::testing::Test {
 protected:
  JournalTest() { std::filesystem::remove_all(folder); }
  ~JournalTest() override { std::filesystem::remove_all(folder); }

  static std::vector<std::string> All(const EventJournal& journal) {
    return journal.Peek(1'000'000, 1'000'000'000).events;
  }
  std::vector<std::filesystem::path> Segments() const {
    std::vector<std::filesystem::path> found;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
      if (item.path().extension() == ".log") found.push_back(item.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("journal-test-" + std::to_string(::getpid()));
};

TEST_F(JournalTest, WhatWasQueuedAndNotRemovedComesBackInOrderAfterARestart) {
  {
    EventJournal journal(folder, {.segmentBytes = 64});
    for (int i = 0; i < 10; ++i) journal.Append("{\"n\":" + std::to_string(i) + "}");
    const auto batch = journal.Peek(4, 1'000'000);
    ASSERT_EQ(batch.events.size(), 4u);
    journal.RemoveThrough(batch.lastSequence);
  }
  EventJournal journal(folder, {.segmentBytes = 64});
  std::vector<std::string> expected;
  for (int i = 4; i < 10; ++i) expected.push_back("{\"n\":" + std::to_string(i) + "}");
  EXPECT_EQ(All(journal), expected);
  journal.Append("{\"n\":10}");
  journal.RemoveThrough(journal.Peek(100, 1'000'000).lastSequence);
  EXPECT_EQ(journal.Size(), 0u);
  // Only the segment still being written is left.
  EXPECT_EQ(Segments().size(), 1u);
  EXPECT_EQ(All(EventJournal(folder)), std::vector<std::string>{});
}

TEST_F(JournalTest, ATornOrDamagedLastRecordIsSkippedAndLaterAppendsStayReadable) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
  } cases[] = {
      {"cut inside the header",
       [](const std::filesystem::path& p) {
         std::filesystem::resize_file(p, std::filesystem::file_size(p) - 12);
       }},
      {"cut inside the payload",
       [](const std::filesystem::path& p) {
         std::filesystem::resize_file(p, std::filesystem::file_size(p) - 3);
       }},
      {"payload bytes changed",
       [](const std::filesystem::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(-2, std::ios::end);
         f.put('X');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    {
      EventJournal journal(folder);
      journal.Append("first");
      journal.Append("second");
    }
    c.damage(Segments().back());
    {
      EventJournal journal(folder);
      EXPECT_EQ(All(journal), std::vector<std::string>{"first"});
      journal.Append("third");
    }
    EXPECT_EQ(All(EventJournal(folder)), (std::vector<std::string>{"first", "third"}));
  }
}

TEST_F(JournalTest, TheBoundDropsTheOldestAndCountsThem) {
  {
    EventJournal journal(folder, {.maxEvents = 3});
    for (const char* e : {"a", "b", "c", "d", "e"}) journal.Append(e);
    EXPECT_EQ(All(journal), (std::vector<std::string>{"c", "d", "e"}));
    EXPECT_EQ(journal.TakeDroppedCount(), 2u);
    EXPECT_EQ(journal.TakeDroppedCount(), 0u);
  }
  // A smaller bound on the next start drops again, and says so.
  EventJournal journal(folder, {.maxEvents = 2});
  EXPECT_EQ(All(journal), (std::vector<std::string>{"d", "e"}));
  EXPECT_EQ(journal.TakeDroppedCount(), 1u);
}

TEST_F(JournalTest, RemovingABatchNeverRemovesWhatCameAfterItWhileTheBoundDropped) {
  EventJournal journal(folder, {.maxEvents = 3});
  for (const char* e : {"a", "b", "c"}) journal.Append(e);
  const auto batch = journal.Peek(3, 1'000'000);  // a, b, c on their way
  journal.Append("d");                            // drops a meanwhile
  journal.RemoveThrough(batch.lastSequence);
  EXPECT_EQ(All(journal), std::vector<std::string>{"d"});
}

TEST_F(JournalTest, PeekKeepsToCountAndBytesButAlwaysGivesOne) {
  EventJournal journal(folder);
  for (const char* e : {"aaaa", "bbbb", "cccc"}) journal.Append(e);
  struct Case {
    std::size_t count, bytes, expected;
  } cases[] = {{2, 1000, 2}, {10, 10, 2}, {10, 9, 1}, {10, 1, 1}, {10, 1000, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.bytes));
    EXPECT_EQ(journal.Peek(c.count, c.bytes).events.size(), c.expected);
  }
}

TEST_F(JournalTest, AppendsAndRemovalsFromTwoThreadsLoseAndRepeatNothing) {
  constexpr int kEvents = 3000;
  EventJournal journal(folder, {.segmentBytes = 4096});
  std::vector<std::string> removed;
  std::atomic<bool> done{false};
  std::thread uploader([&] {
    while (!done.load() || journal.Size() > 0) {
      const auto batch = journal.Peek(7, 1'000'000);
      if (batch.events.empty()) continue;
      removed.insert(removed.end(), batch.events.begin(), batch.events.end());
      journal.RemoveThrough(batch.lastSequence);
    }
  });
  for (int i = 0; i < kEvents; ++i) journal.Append(std::to_string(i));
  done.store(true);
  uploader.join();
  ASSERT_EQ(removed.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(removed[i], std::to_string(i));
  EXPECT_EQ(All(EventJournal(folder)), std::vector<std::string>{});
}

TEST(Crc32, MatchesTheStandardCheckValueAndTheBitwiseDefinitionAtEveryLengthAndOffset) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
  // The definition, one bit at a time.
  const auto bitwise = [](const unsigned char* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  };
  std::vector<unsigned char> bytes(80);
  std::uint32_t seed = 12345;
  for (auto& b : bytes) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; offset + length <= bytes.size(); ++length) {
      SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(length));
      ASSERT_EQ(Crc32(bytes.data() + offset, length), bitwise(bytes.data() + offset, length));
    }
  }
}

}  // namespace
}  // namespace quillfen::backends
