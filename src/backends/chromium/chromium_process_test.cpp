/*
 * Starts small programs in a browser's place and checks from outside what ChromiumProcess and
 * TemporaryProfile do to processes, descriptors and folders. The programs report back through
 * files in a temporary folder, and the tests wait for such a file before they signal a process or
 * read its pids. Whether a process has ended is read from /proc, because some of those watched are
 * not children of the test and cannot be waited for. Waits are bounded, so a failure shows as a
 * failed expectation rather than a hang.
 */
#include "backends/chromium/chromium_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/child_probe.h"
#include "support/temp_folder.h"

namespace quillfen::backends {
namespace {

namespace fs = std::filesystem;

TEST(ChromiumProcessTest, TheBrowserGetsOnlyItsStandardStreamsAndTheDevToolsPipe) {
  std::string pattern = (fs::temp_directory_path() / "quillfen-process-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  const testing::InheritableListener listener;
  ASSERT_GE(listener.fd(), 0);

  testing::WriteChildProbe(folder / "probe", folder / "pid");
  {
    ChromiumProcess process((folder / "probe").string(), {}, "", [](std::string) {}, [] {});
    const pid_t pid = testing::WaitForChildProbe(folder / "pid");
    ASSERT_GT(pid, 0);
    // The set is compared whole: 0 to 2 are the standard streams, 3 takes commands and 4 gives
    // answers. The pipe that reports a failed exec is close-on-exec, so it must be missing here as
    // well.
    EXPECT_EQ(testing::OpenDescriptors(pid), (std::set<int>{0, 1, 2, 3, 4}));
    ::kill(pid, SIGKILL);
    // The constructor closed the parent's copies of the child's ends, so the death of the probe is
    // the end of the stream for the reader thread, which then sets the closed flag.
    EXPECT_TRUE(process.WaitForClose(std::chrono::seconds(10)));
  }
  fs::remove_all(folder);
}

// Running: neither gone nor a zombie waiting to be collected.
bool Running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The last parenthesis is the one that ends the name, even if the name holds some itself. In "41
  // (sh) S 7" it is at index 6 and the state letter two further on, at 8.
  const auto nameEnd = line.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'Z' &&
         line[nameEnd + 2] != 'X';
}

bool EndsWithin(pid_t pid, std::chrono::seconds bound) {
  // Bounded polling: it only keeps a broken spawner from hanging the test.
  for (auto waited = std::chrono::milliseconds(0); waited < bound;
       waited += std::chrono::milliseconds(10)) {
    if (!Running(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look, for a process that ended during the last sleep.
  return !Running(pid);
}

// The file appears whole: its writers rename it into place.
bool WaitForFile(const fs::path& file) {
  // At most 1000 sleeps of 10 ms, so about ten seconds.
  for (int i = 0; i < 1000 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(file);
}

TEST(ChromiumProcessTest, TheBrowserEndsWhenTheAppIsKilled) {
  test_support::TempFolder temp("quillfen-process");
  const fs::path& folder = temp.path();
  // A browser that never looks at its pipe: only the signal from the kernel can end it.
  testing::WriteChildProbe(folder / "probe", folder / "pid");
  // The forked child plays the app. It is killed while it pauses, so no destructor runs there and
  // Stop cannot be what ends the browser.
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    ChromiumProcess process((folder / "probe").string(), {}, "", [](std::string) {}, [] {});
    ::pause();
    ::_exit(0);
  }
  const pid_t browser = testing::WaitForChildProbe(folder / "pid");
  ASSERT_GT(browser, 0);
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  // With the app gone the browser belongs to another parent, so its end is polled for; a zombie
  // counts as ended.
  EXPECT_TRUE(EndsWithin(browser, std::chrono::seconds(10)));
  if (Running(browser)) ::kill(browser, SIGKILL);
}

TEST(ChromiumProcessTest, StopEndsEveryProcessOfTheBrowsersGroup) {
  test_support::TempFolder temp("quillfen-process");
  const fs::path& folder = temp.path();
  // A browser with a helper that outlives it and does not hold the pipe, as Chromium's do.
  const fs::path script = folder / "browser";
  // The shell writes its own pid and the helper's, then execs sleep, which keeps the shell's pid:
  // the first number stays the browser's. The helper closes 3 and 4, otherwise the pipe would stay
  // open after the browser's death and Stop would sit out its five-second wait.
  std::ofstream(script) << "#!/bin/sh\nsleep 120 3>&- 4>&- &\necho $$ $! > '"
                        << (folder / "pids.tmp").string() << "' && mv '"
                        << (folder / "pids.tmp").string() << "' '" << (folder / "pids").string()
                        << "'\nexec sleep 120\n";
  fs::permissions(script, fs::perms::owner_all);
  ChromiumProcess process(
      script.string(), {}, "", [](std::string) {}, [] {});
  ASSERT_TRUE(WaitForFile(folder / "pids"));
  pid_t browser = 0;
  pid_t helper = 0;
  std::ifstream(folder / "pids") >> browser >> helper;
  ASSERT_GT(helper, 0);
  // Stop kills by group, so the helper must be in the group whose id is the browser's pid.
  EXPECT_EQ(::getpgid(helper), browser);
  // The browser exits, as after Browser.close; its helper stays.
  ::kill(browser, SIGKILL);
  process.Stop();
  EXPECT_FALSE(Running(helper));
  if (Running(helper)) ::kill(helper, SIGKILL);
}

TEST(ChromiumProcessTest, ABrowserOnATemporaryProfileKeepsItsTemporaryFilesThere) {
  test_support::TempFolder temp("quillfen-process");
  const fs::path& folder = temp.path();
  const fs::path script = folder / "browser";
  std::ofstream(script) << "#!/bin/sh\necho \"$TMPDIR\" > '" << (folder / "tmpdir.tmp").string()
                        << "' && mv '" << (folder / "tmpdir.tmp").string() << "' '"
                        << (folder / "tmpdir").string() << "'\nexit 0\n";
  fs::permissions(script, fs::perms::owner_all);
  // The prefix matters: TMPDIR is redirected just for profile folders whose name starts with it.
  const fs::path profile = folder / "quillfen-chromium-test";
  fs::create_directory(profile);
  ChromiumProcess process(
      script.string(), {"--user-data-dir=" + profile.string()}, "", [](std::string) {}, [] {});
  ASSERT_TRUE(WaitForFile(folder / "tmpdir"));
  std::string tmpdir;
  std::ifstream(folder / "tmpdir") >> tmpdir;
  EXPECT_EQ(tmpdir, (profile / "tmp").string());
  EXPECT_TRUE(fs::is_directory(profile / "tmp"));
}

TEST(ChromiumProcessTest, StartFailsWhenTheProgramCannotRun) {
  test_support::TempFolder temp("quillfen-process");
  const fs::path script = temp.path() / "not-executable";
  std::ofstream(script) << "#!/bin/sh\n";
  // Neither path is checked before the fork. execve fails in the child, and its errno comes back
  // through the error pipe and becomes the exception.
  for (const fs::path& program : {script, temp.path() / "missing"}) {
    SCOPED_TRACE(program.string());
    EXPECT_THROW(ChromiumProcess(
                     program.string(), {}, "", [](std::string) {}, [] {}),
                 std::runtime_error);
  }
}

// Profiles are made in the temporary folder, which TMPDIR names; each test its own.
class TemporaryProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) oldTmpdir_ = old;
    ::setenv("TMPDIR", temp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (oldTmpdir_) {
      ::setenv("TMPDIR", oldTmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // A profile folder as a process leaves it that ended without removing it.
  fs::path Abandoned(const std::string& name) {
    fs::path folder = temp_.path() / name;
    fs::create_directories(folder / "Default");
    // The file exists but nobody holds a lock on it, which is what marks the folder as abandoned.
    std::ofstream lock(folder / "quillfen.lock");
    std::ofstream(folder / "Default" / "Cookies") << "x";
    return folder;
  }

  test_support::TempFolder temp_{"quillfen-profiles"};
  // Empty when TMPDIR was not set, so that TearDown unsets it instead of leaving an empty value.
  std::optional<std::string> oldTmpdir_;
};

TEST_F(TemporaryProfileTest, LivesInTheTemporaryFolderAndGoesWithItsObject) {
  std::string path;
  {
    TemporaryProfile profile;
    path = profile.path();
    EXPECT_EQ(fs::path(path).parent_path(), temp_.path());
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("quillfen-chromium-"));
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TemporaryProfileTest, AFolderLeftByAnEndedProcessIsRemovedAtTheNextStart) {
  const fs::path abandoned = Abandoned("quillfen-chromium-abandoned");
  // Another process's browser profile is in use; a folder without the lock file is not known
  // to be a profile of this app; other names are not looked at.
  TemporaryProfile live;
  const fs::path lockless = temp_.path() / "quillfen-chromium-lockless";
  fs::create_directories(lockless);
  const fs::path other = Abandoned("other-abandoned");

  // And one killed outright, holding its lock until the end.
  std::string killedPath;
  {
    // The child must not return from this block: unwinding would run its copy of the destructor of
    // `live` and delete the folder the parent still uses.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const TemporaryProfile profile;
      std::ofstream(temp_.path() / "killed.tmp") << profile.path();
      fs::rename(temp_.path() / "killed.tmp", temp_.path() / "killed");
      ::pause();
      ::_exit(0);
    }
    ASSERT_TRUE(WaitForFile(temp_.path() / "killed"));
    std::ifstream(temp_.path() / "killed") >> killedPath;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  // Shows that the kill left the folder behind, so its removal below is the work of `next`.
  ASSERT_TRUE(fs::is_directory(killedPath));

  const TemporaryProfile next;
  // Each constructor sweeps the temporary folder, so this one was already taken when `live` was
  // made; the killed child's folder came later.
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_FALSE(fs::exists(killedPath));
  // A flock belongs to the open file, not to the process, so the sweep is refused this lock even
  // though the same process holds it.
  EXPECT_TRUE(fs::is_directory(live.path()));
  EXPECT_TRUE(fs::exists(fs::path(live.path()) / "quillfen.lock"));
  EXPECT_TRUE(fs::is_directory(lockless));
  EXPECT_TRUE(fs::is_directory(other));
  EXPECT_TRUE(fs::is_directory(next.path()));
}

}  // namespace
}  // namespace quillfen::backends
