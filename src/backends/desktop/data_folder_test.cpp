/*
 * Takes real folders below a temporary one with DataFolder and checks the permissions, the lock
 * and the messages that come of it. The fixture sets a usual umask first, so a file created
 * without care would show up as readable by others. Some tests let DataFolder create everything,
 * while others lay out a folder as an earlier run or another user might have left it and then take
 * it. A folder is held for as long as its DataFolder object lives, so scopes and resets decide
 * when the lock is released.
 */
#include "backends/desktop/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "backends/desktop/desktop_app_info.h"
#include "backends/desktop/desktop_log.h"
#include "fakes/manual_clocks.h"
#include "platform/errors.h"
#include "support/temp_folder.h"

namespace quillfen::backends {
namespace {

namespace fs = std::filesystem;

// Reads the link itself and not its target. The mask drops the file type but keeps the sticky bit:
// 0100600 becomes 0600, and a shared folder still shows as 01777. If the path is missing, the test
// fails and the mode reads as 0.
unsigned Mode(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The umask of a usual desktop session, under which a plain create is readable by all.
class UsualUmask {
 public:
  // umask() returns the mask it replaces, which is kept for the destructor because the mask
  // belongs to the whole process. Under 022 a file asked for as 0666 becomes 0644, and a folder
  // asked for as 0777 becomes 0755.
  UsualUmask() : before_(::umask(022)) {}
  ~UsualUmask() { ::umask(before_); }
  UsualUmask(const UsualUmask&) = delete;
  UsualUmask& operator=(const UsualUmask&) = delete;

 private:
  mode_t before_;
};

class DataFolderTest : public ::testing::Test {
 protected:
  // Members are built in order and destroyed in reverse, so the mask is in force before the
  // temporary folder is made and is restored last.
  UsualUmask umask_;
  test_support::TempFolder temp_{"quillfen-datafolder"};
  // `share` does not exist yet either, so DataFolder has two levels to create. It must stay below
  // `temp_`, which it reads.
  const fs::path folder_ = temp_.path() / "share" / "quillfen";
  // The lock file is not listed, since DataFolder adds it by itself.
  const std::vector<fs::path> entries_{"prefs.sqlite3", "device-id", "logs", "shots"};
};

TEST_F(DataFolderTest, ANewFolderAndWhatTheAppWritesInItAreTheOwnersAlone) {
  {
    DataFolder data(folder_, entries_);
    // What is created owner-only from the start needs no narrowing, so a first run logs nothing.
    EXPECT_TRUE(data.Narrowed().empty());
    DesktopAppInfo info({.dataFolder = folder_});
    const fakes::ManualWallClock clock;
    DesktopLog log(clock, folder_ / "logs", ShouldEchoToStderr::No);
    log.Info("a line");
  }
  // ".." is `share`, the parent that DataFolder had to create on the way; it must be as closed as
  // the folder itself.
  for (const char* folder : {"..", ".", "logs"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(Mode(folder_ / folder), 0700u);
  }
  for (const char* file : {"quillfen.lock", "device-id", "logs/quillfen.log"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(Mode(folder_ / file), 0600u);
  }
}

TEST_F(DataFolderTest, WhatAnOlderRunLeftReadableIsNarrowedAndNamed) {
  fs::create_directories(folder_ / "logs");
  std::ofstream(folder_ / "prefs.sqlite3") << "x";
  std::ofstream(folder_ / "logs" / "quillfen.log") << "x";
  std::ofstream(folder_ / "own") << "x";
  std::ofstream(folder_ / "notes.txt") << "the member's, not the app's";
  const fs::path outside = temp_.path() / "outside";
  std::ofstream(outside) << "x";
  // The link bears the name of a listed entry, so it is looked at, but its target lies outside the
  // folder and must keep its mode.
  fs::create_symlink(outside, folder_ / "device-id");
  ::chmod(folder_.c_str(), 0755);
  ::chmod((folder_ / "logs").c_str(), 0775);
  ::chmod((folder_ / "prefs.sqlite3").c_str(), 0644);
  ::chmod((folder_ / "logs" / "quillfen.log").c_str(), 0666);
  ::chmod((folder_ / "own").c_str(), 0600);
  ::chmod(outside.c_str(), 0644);
  ::chmod((folder_ / "notes.txt").c_str(), 0644);

  DataFolder data(folder_, entries_);
  EXPECT_EQ(Mode(folder_), 0700u);
  EXPECT_EQ(Mode(folder_ / "logs"), 0700u);
  EXPECT_EQ(Mode(folder_ / "prefs.sqlite3"), 0600u);
  EXPECT_EQ(Mode(folder_ / "logs" / "quillfen.log"), 0600u);
  EXPECT_EQ(Mode(folder_ / "own"), 0600u);
  EXPECT_EQ(Mode(outside), 0644u) << "a link is not followed";
  EXPECT_EQ(Mode(folder_ / "notes.txt"), 0644u) << "what is not the app's stays as it is";
  // The four are the folder, `prefs.sqlite3`, `logs` and the log inside it. The lock file is
  // created owner-only in this run, and `own` was 0600 already, so neither is reported.
  ASSERT_EQ(data.Narrowed().size(), 4u);
  EXPECT_EQ(data.Narrowed()[0],
            "Narrowed " + folder_.string() + " to its owner (it was 0755, now 0700)");
  // Only the folder's place as the first line is fixed; the other lines are searched as one text,
  // whatever their order.
  std::string all;
  for (const auto& line : data.Narrowed()) all += line + "\n";
  EXPECT_NE(
      all.find((folder_ / "prefs.sqlite3").string() + " to its owner (it was 0644, now 0600)"),
      std::string::npos)
      << all;
  // The space matters: each line ends in "to its owner", which contains "own" but not "own " with
  // a space.
  EXPECT_EQ(all.find("own "), std::string::npos) << all;
}

TEST_F(DataFolderTest, ManyNarrowedEntriesAreSummedUpAfterTheFirstFew) {
  fs::create_directories(folder_ / "shots");
  for (int i = 0; i < 25; ++i) {
    const fs::path file = folder_ / "shots" / std::to_string(i);
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0644);
  }
  DataFolder data(folder_, entries_);
  // Under the umask the two folders start as 0755, so 27 entries are narrowed: ten lines name one
  // each and an eleventh counts the other 17. The parent `share` is just as open but is not part
  // of the count.
  ASSERT_EQ(data.Narrowed().size(), 11u);
  // The two folders and the 25 files: ten named, the others counted.
  EXPECT_EQ(data.Narrowed().back(),
            "Narrowed 17 more entries of " + folder_.string() + " to their owner");
}

TEST_F(DataFolderTest, ASecondAppOnTheSameFolderIsRefusedUntilTheFirstLetsGo) {
  // The optional lets the test release the folder halfway. It is built in place because a
  // DataFolder can be neither copied nor moved.
  std::optional<DataFolder> first(std::in_place, folder_, entries_);
  try {
    // One process is enough to play both apps: flock() ties the lock to the opened file and not to
    // the process, and each DataFolder opens the lock file anew.
    DataFolder second(folder_, entries_);
    ADD_FAILURE() << "a second app took the folder";
  } catch (const DataFolderInUse& e) {
    EXPECT_EQ(std::string(e.what()), "Another quillfen is running on the data folder " +
                                         folder_.string() +
                                         "; only one app may use a data folder at a time");
    // The first app's process, which the second may bring to the front.
    EXPECT_EQ(e.Holder(), ::getpid());
  }
  // Another folder is another app's.
  EXPECT_NO_THROW(DataFolder(temp_.path() / "other", entries_));
  // Closing the descriptor releases the lock. The lock file stays behind with the old process id,
  // which does not keep the next app out.
  first.reset();
  EXPECT_NO_THROW(DataFolder(folder_, entries_));
}

TEST_F(DataFolderTest, AFolderThatEveryUserSharesIsRefusedAndLeftAsItIs) {
  const fs::path shared = temp_.path() / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  // The test owns this folder, so the refusal comes from the sticky bit and not from the check of
  // the owner.
  try {
    DataFolder data(shared, entries_);
    ADD_FAILURE() << "took a shared folder";
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), "The data folder " + shared.string() +
                                         " is shared by every user; the app needs a folder of "
                                         "its own");
  }
  // The refusal has to come before any narrowing, as 0700 would shut out everyone else who uses
  // the folder.
  EXPECT_EQ(Mode(shared), 01777u);
}

TEST_F(DataFolderTest, AFolderThatCannotBeMadeIsNamed) {
  // A regular file in place of the parent folder makes creation fail even for root, whom missing
  // permissions would not stop.
  std::ofstream(temp_.path() / "file") << "x";
  try {
    DataFolder data(temp_.path() / "file" / "quillfen", entries_);
    ADD_FAILURE() << "made";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find((temp_.path() / "file").string()), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace quillfen::backends
