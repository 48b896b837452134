/*
 * Runs DesktopLog on real files with a manual clock and reads the files back line by line. The
 * time at the start of a line takes 24 characters and " info " another 6, so the tests cut lines
 * at 24 to drop the time and at 30 to get the message of an info line. Small limits make rotation
 * and cutting happen after a few lines, and echoing is off throughout, so the file is the only
 * destination.
 */
#include "backends/desktop/desktop_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fakes/manual_clocks.h"
#include "platform/errors.h"
#include "support/temp_folder.h"

namespace quillfen::backends {
namespace {

namespace fs = std::filesystem;

class DesktopLogTest : public ::testing::Test {
 protected:
  // Splits at line feeds only, so a raw carriage return would stay in the line and be noticed. A
  // file that cannot be opened gives no lines.
  std::vector<std::string> Lines(const fs::path& file) const {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  test_support::TempFolder temp_{"quillfen-log"};
  const fs::path folder_ = temp_.path();
  // 2024-05-01T10:00:00.250Z
  fakes::ManualWallClock clock_{
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1714557600250))};
};

TEST_F(DesktopLogTest, WritesTimestampedLevelledLinesAndAppendsAcrossRuns) {
  {
    // The inner scope closes this log before the next one opens the same file, as between two runs
    // of the app.
    DesktopLog log(clock_, folder_ / "logs", ShouldEchoToStderr::No);
    log.Info("Read in keys.");
    log.Warning("second");
  }
  DesktopLog log(clock_, folder_ / "logs", ShouldEchoToStderr::No);
  log.Error("third");
  const auto lines = Lines(folder_ / "logs" / "quillfen.log");
  ASSERT_EQ(lines.size(), 3u);
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warning|error) .*)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(lines[0].substr(0, 24), "2024-05-01T10:00:00.250Z") << "the wall clock's time";
  EXPECT_EQ(lines[0].substr(24), " info Read in keys.");
  EXPECT_EQ(lines[1].substr(24), " warning second");
  EXPECT_EQ(lines[2].substr(24), " error third");
}

TEST_F(DesktopLogTest, LineBreaksInAMessageCannotForgeLines) {
  DesktopLog log(clock_, folder_, ShouldEchoToStderr::No);
  log.Info("one\n2024-01-01T00:00:00.000Z error forged\r");
  const auto lines = Lines(log.File());
  // A raw line feed would have made two lines here. The time and level inside the message look
  // real but stay part of the one line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("one\\n2024-01-01T00:00:00.000Z error forged\\r"), std::string::npos)
      << lines[0];
}

TEST_F(DesktopLogTest, EveryControlCharacterIsWrittenAsAnEscape) {
  const struct {
    const char* name;
    // A std::string with its own length, since the zero byte in one of the cases would end a C
    // string early.
    std::string message;
    std::string written;
  } kCases[] = {
      {"escape sequence", "id \x1b]0;owned\x07 \x1b[2J", "id \\x1b]0;owned\\x07 \\x1b[2J"},
      {"tab and backspace", "a\tb\bc", "a\\tb\\x08c"},
      {"nul and delete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 control in UTF-8",
       "x\xc2\x9b"
       "31m",
       "x\\u009b31m"},
      {"other UTF-8 stays", "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac", "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac"},
      {"a lone lead byte at the end", "x\xc2", "x\xc2"},
  };
  DesktopLog log(clock_, folder_, ShouldEchoToStderr::No);
  for (const auto& c : kCases) log.Info(c.message);
  const auto lines = Lines(log.File());
  ASSERT_EQ(lines.size(), std::size(kCases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    EXPECT_EQ(lines[i].substr(30), kCases[i].written);
    // Goes over the whole line, time and level included, not just the message.
    for (const char ch : lines[i]) {
      const auto byte = static_cast<unsigned char>(ch);
      EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << static_cast<int>(byte);
    }
  }
}

TEST_F(DesktopLogTest, LinesFromManyThreadsStayWhole) {
  DesktopLog log(clock_, folder_, ShouldEchoToStderr::No);
  const std::string message(300, 'm');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) log.Info(message);
    });
  }
  for (auto& writer : writers) writer.join();
  const auto lines = Lines(log.File());
  // 4 threads times 200 lines. At 331 bytes a line that is about 265 kB, far below the default
  // bound of 4 MB, so no rotation moves lines to another file.
  EXPECT_EQ(lines.size(), 800u);
  for (const auto& line : lines) ASSERT_EQ(line.substr(24), " info " + message);
}

// The file never grows past its bound: lines go on in a new file, the older ones move to
// numbered files, and the oldest is dropped. The same holds for a file left by an earlier run.
TEST_F(DesktopLogTest, TheFileRotatesAtItsBoundAndKeepsAFewFiles) {
  // A line with a two-digit number takes 24 + 6 + 67 + 1 = 98 bytes, so ten of them (980 bytes)
  // fill a file and the eleventh starts a new one.
  const DesktopLogLimits limits{.maxFileBytes = 1000, .keptFiles = 3};
  const auto message = [](int i) { return "line " + std::to_string(i) + std::string(60, '.'); };
  {
    DesktopLog log(clock_, folder_, ShouldEchoToStderr::No, "quillfen.log", limits);
    for (int i = 0; i < 100; ++i) log.Info(message(i));
  }
  DesktopLog log(clock_, folder_, ShouldEchoToStderr::No, "quillfen.log", limits);
  for (int i = 100; i < 110; ++i) log.Info(message(i));

  std::vector<std::string> kept;  // oldest first
  for (const char* name : {"quillfen.log.2", "quillfen.log.1", "quillfen.log"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(folder_ / name));
    EXPECT_LE(fs::file_size(folder_ / name), limits.maxFileBytes);
    for (const std::string& line : Lines(folder_ / name)) kept.push_back(line.substr(30));
  }
  // keptFiles counts the file being written, so 3 means numbers up to 2.
  EXPECT_FALSE(fs::exists(folder_ / "quillfen.log.3"));
  ASSERT_GE(kept.size(), 20u);  // three files of about 1000 bytes, 90-byte lines
  // What is kept is the newest lines, whole and in order.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Counts back from the last message, 109: with 30 lines kept, the first must be message 110 -
    // 30 = 80.
    EXPECT_EQ(kept[i], message(static_cast<int>(110 - kept.size() + i)));
  }
}

// Lines written together land in the same files, whole and in the same order, as lines
// written one at a time: a batch that reaches the bound rotates the file between its lines.
TEST_F(DesktopLogTest, LinesWrittenTogetherRotateAsLinesWrittenOneByOne) {
  // maxMessageBytes is above 1200 so that the long message is not cut, and its line of 1231 bytes
  // is longer than a whole file may be. Such a line goes whole into a file of its own, and the
  // next line rotates that file away.
  const DesktopLogLimits limits{.maxFileBytes = 1000, .keptFiles = 3, .maxMessageBytes = 1500};
  std::vector<LogLine> lines;
  for (int i = 0; i < 60; ++i) {
    const auto level = i % 3 == 0 ? LogLevel::Warning : LogLevel::Info;
    // Mostly short lines, one with a line break, and one longer than a whole file.
    std::string message = "line " + std::to_string(i) + std::string(i % 7 * 20, '.');
    if (i == 20) message += "\nforged";
    if (i == 41) message = std::string(1200, 'x');
    lines.push_back({level, message});
  }
  {
    DesktopLog single(clock_, folder_ / "single", ShouldEchoToStderr::No, "quillfen.log", limits);
    for (const auto& line : lines) single.Write(line.level, line.message);
    DesktopLog together(clock_, folder_ / "together", ShouldEchoToStderr::No, "quillfen.log",
                        limits);
    for (std::size_t at = 0; at < lines.size(); at += 7) {
      // The batches of 7 do not line up with the file bound, so rotations can fall inside a batch.
      // The last batch holds the 4 lines left over from 60.
      together.WriteAll(std::span(lines).subspan(at, std::min<std::size_t>(7, lines.size() - at)));
    }
  }
  const auto withoutTimes = [&](const fs::path& file) {
    std::vector<std::string> out;
    // Drops the time and keeps level and message, which is what both ways of writing must agree
    // on.
    for (const auto& line : Lines(file)) out.push_back(line.substr(24));
    return out;
  };
  for (const char* name : {"quillfen.log", "quillfen.log.1", "quillfen.log.2"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(folder_ / "together" / name));
    EXPECT_EQ(withoutTimes(folder_ / "together" / name), withoutTimes(folder_ / "single" / name));
  }
  EXPECT_FALSE(fs::exists(folder_ / "together" / "quillfen.log.3"));
  // 59 % 7 is 3, which gives 3 * 20 = 60 dots, and 59 % 3 is 2, which makes it an info line.
  EXPECT_EQ(withoutTimes(folder_ / "together" / "quillfen.log").back(),
            " info line 59" + std::string(60, '.'));
}

TEST_F(DesktopLogTest, AnOverlongMessageIsCutWithAMark) {
  DesktopLog log(clock_, folder_, ShouldEchoToStderr::No, "quillfen.log", {.maxMessageBytes = 100});
  // Exactly at the limit, so it must stay whole: only a message longer than maxMessageBytes is
  // cut.
  log.Info(std::string(100, 'a'));
  log.Info(std::string(50'000, 'b'));
  const auto lines = Lines(log.File());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(24), " info " + std::string(100, 'a'));
  EXPECT_EQ(lines[1].substr(24), " info " + std::string(100, 'b') + "... [cut from 50000 bytes]");
}

TEST_F(DesktopLogTest, UnopenableFileIsReportedByName) {
  // Creating the log folder fails on this file, but the constructor passes over that error and
  // lets the opening of the log fail, so that the message names the log file itself.
  std::ofstream(folder_ / "blocker") << "a file where the folder should be";
  try {
    DesktopLog log(clock_, folder_ / "blocker", ShouldEchoToStderr::No);
    ADD_FAILURE() << "opened a log inside a file";
  } catch (const IoError& error) {
    EXPECT_NE(std::string(error.what()).find((folder_ / "blocker" / "quillfen.log").string()),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace quillfen::backends
