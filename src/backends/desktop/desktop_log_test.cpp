#include "backends/desktop/desktop_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillfen::backends {
namespace {

namespace fs = std::filesystem;

class DesktopLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillfen-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::vector<std::string> Lines(const fs::path& file) const {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path folder_;
};

TEST_F(DesktopLogTest, WritesTimestampedLevelledLinesAndAppendsAcrossRuns) {
  {
    DesktopLog log(folder_ / "logs", ShouldEchoToStderr::No);
    log.Info("Read in keys.");
    log.Warning("second");
  }
  DesktopLog log(folder_ / "logs", ShouldEchoToStderr::No);
  log.Error("third");
  const auto lines = Lines(folder_ / "logs" / "quillfen.log");
  ASSERT_EQ(lines.size(), 3u);
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warning|error) .*)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_EQ(lines[0].substr(24), " info Read in keys.");
  EXPECT_EQ(lines[1].substr(24), " warning second");
  EXPECT_EQ(lines[2].substr(24), " error third");
}

TEST_F(DesktopLogTest, LineBreaksInAMessageCannotForgeLines) {
  DesktopLog log(folder_, ShouldEchoToStderr::No);
  log.Info("one\n2024-01-01T00:00:00.000Z error forged\r");
  const auto lines = Lines(log.File());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("one\\n2024-01-01T00:00:00.000Z error forged\\r"), std::string::npos)
      << lines[0];
}

TEST_F(DesktopLogTest, LinesFromManyThreadsStayWhole) {
  DesktopLog log(folder_, ShouldEchoToStderr::No);
  const std::string message(300, 'm');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) log.Info(message);
    });
  }
  for (auto& writer : writers) writer.join();
  const auto lines = Lines(log.File());
  EXPECT_EQ(lines.size(), 800u);
  for (const auto& line : lines) ASSERT_EQ(line.substr(24), " info " + message);
}

TEST_F(DesktopLogTest, UnopenableFileIsReportedByName) {
  std::ofstream(folder_ / "blocker") << "a file where the folder should be";
  try {
    DesktopLog log(folder_ / "blocker", ShouldEchoToStderr::No);
    ADD_FAILURE() << "opened a log inside a file";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find((folder_ / "blocker" / "quillfen.log").string()),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace quillfen::backends
