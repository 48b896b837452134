/*
 * Runs XdgUrlOpener against real child processes, with small shell scripts in a temporary folder
 * standing in for the desktop's opener. The fixture holds the folder, a capturing log and a
 * recording fallback, and tests build openers of their own on top of them. Children and the reaper
 * thread work in the background, so a test waits for a sign such as a file, a log line or a child
 * count before it checks results. Because an opener does not wait for its children, several tests
 * also wait until they are reaped.
 */
#include "backends/desktop/xdg_url_opener.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/capturing_log.h"
#include "support/child_probe.h"
#include "support/temp_folder.h"

namespace quillfen::backends {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bounded polling: it only keeps a broken build from hanging.
template <typename Condition>
bool WaitFor(Condition condition) {
  // Time is counted in sleeps, 2000 of 5 ms at most; what the condition itself takes comes on top.
  for (auto waited = 0ms; waited < 10s; waited += 5ms) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return condition();
}

// How many of this process's threads carry `name`.
int ThreadsNamed(const std::string& name) {
  // The kernel keeps 15 bytes of a thread's name, so a longer `name` would match nothing.
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string taskName;
    // A thread may end between the listing and the read; getline then fails and it is not counted.
    if (std::getline(comm, taskName) && taskName == name) ++count;
  }
  return count;
}

// The app's browser as the fallback: records what it is given, from whichever thread, and
// fails when told to.
class RecordingFallback : public UrlOpener {
 public:
  void OpenURL(const std::string& url) override {
    std::lock_guard lock(mutex_);
    // Recorded before the throw, so a failed attempt shows up in Urls() as well.
    urls_.push_back(url);
    if (fails) throw std::runtime_error("The app's browser is not running");
  }
  std::vector<std::string> Urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  // Written without the lock, so set it before an opener that uses this object has a child
  // running.
  bool fails = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

class XdgUrlOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stands in for xdg-open: records how many arguments it got and the first one.
    script_ = folder_ / "fake-xdg-open";
    // The script writes args.tmp and then renames it within the same folder, so once `args` exists
    // it is complete and a test cannot read half of it.
    std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '"
                           << (folder_ / "args.tmp").string() << "' && mv '"
                           << (folder_ / "args.tmp").string() << "' '"
                           << (folder_ / "args").string() << "'\n";
    ::chmod(script_.c_str(), 0700);
  }

  std::string Recorded() const {
    std::ifstream in(folder_ / "args");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A desktop opener that ends with `status`, as xdg-open does without a display (3) or
  // when the browser it found refused to start (1).
  fs::path Failing(int status) {
    // Named by status, so scripts for different statuses can stand side by side, and asking again
    // for the same status gives the same path.
    fs::path script = folder_ / ("exits-" + std::to_string(status));
    std::ofstream(script) << "#!/bin/sh\nexit " << status << "\n";
    ::chmod(script.c_str(), 0700);
    return script;
  }

  // Declared before folder_, which is initialised from it; members are set up in order of
  // declaration.
  test_support::TempFolder temp_{"quillfen-opener"};
  const fs::path folder_ = temp_.path();
  fs::path script_;
  fakes::CapturingLog log_;
  RecordingFallback fallback_;
};

TEST_F(XdgUrlOpenerTest, PassesTheAddressAsOneUninterpretedArgumentAndReapsTheChild) {
  XdgUrlOpener opener(log_, &fallback_, script_.string());
  // A shell would split this at the space, run both touch commands and pipe the rest into cat.
  const std::string url = "https://example.test/a b?x=$(touch pwned);y=`touch pwned2`&z='q'|cat";
  opener.OpenURL(url);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ / "args"); }));
  // The leading 1 is the script's argument count: the whole address arrived as a single argument.
  EXPECT_EQ(Recorded(), "1\n" + url + "\n");
  EXPECT_TRUE(WaitFor([&] { return opener.RunningChildren() == 0; }));
  // The child shares the test's working directory, so a touch that ran would leave its file there.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(folder_ / "pwned"));
}

TEST_F(XdgUrlOpenerTest, OnlyWebAddressesAreOpened) {
  XdgUrlOpener opener(log_, &fallback_, script_.string());
  // Each address comes close in its own way: another scheme, an option for the program, no host,
  // or a scheme that merely begins with http.
  for (const char* url :
       {"file:///etc/passwd", "--help", "javascript:alert(1)", "", "https://", "httpx://a"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(opener.OpenURL(url), std::invalid_argument);
  }
  // OpenURL checks the address before it spawns, so a refused one leaves no child and no `args`
  // file.
  EXPECT_EQ(opener.RunningChildren(), 0u);
  EXPECT_FALSE(fs::exists(folder_ / "args"));
  EXPECT_NO_THROW(opener.OpenURL("HTTPS://Example.test/"));
  // Waits for the child's end too, so that the script is no longer at work in the folder when the
  // fixture removes it.
  EXPECT_TRUE(
      WaitFor([&] { return fs::exists(folder_ / "args") && opener.RunningChildren() == 0; }));
}

TEST_F(XdgUrlOpenerTest, TheBrowserGetsOnlyTheStandardStreams) {
  // Stays open until the test ends, so it is there while the child starts and while its
  // descriptors are read.
  const testing::InheritableListener listener;
  ASSERT_GE(listener.fd(), 0);

  testing::WriteChildProbe(folder_ / "probe", folder_ / "pid");
  XdgUrlOpener opener(log_, &fallback_, (folder_ / "probe").string());
  opener.OpenURL("https://example.test/");
  const pid_t pid = testing::WaitForChildProbe(folder_ / "pid");
  ASSERT_GT(pid, 0);
  // 0 is /dev/null and 1 and 2 are the test's own; the spawn settings close everything from 3 up.
  EXPECT_EQ(testing::OpenDescriptors(pid), (std::set<int>{0, 1, 2}));
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return opener.RunningChildren() == 0; }));
}

TEST_F(XdgUrlOpenerTest, TheReaperRunsOnlyWhileAChildDoes) {
  testing::WriteChildProbe(folder_ / "probe", folder_ / "pid");
  XdgUrlOpener opener(log_, &fallback_, (folder_ / "probe").string());
  EXPECT_EQ(ThreadsNamed("url-reaper"), 0) << "no child yet";
  // The second round takes the path in which WatchLocked joins a reaper that has ended and starts
  // a new one.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the first child" : "a child after a quiet spell");
    // Without this the second round could read the first child's pid. In the first round there is
    // nothing to remove, which is no error.
    fs::remove(folder_ / "pid");
    opener.OpenURL("https://example.test/" + std::to_string(round));
    const pid_t pid = testing::WaitForChildProbe(folder_ / "pid");
    ASSERT_GT(pid, 0);
    // The thread names itself after it has started, so the name may appear shortly after OpenURL
    // returns.
    EXPECT_TRUE(WaitFor([] { return ThreadsNamed("url-reaper") == 1; }));
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return opener.RunningChildren() == 0; }));
    // A separate wait, since the child leaves the list before the fallback is called. Once the
    // thread is gone, that call is over and the recorded addresses are complete.
    EXPECT_TRUE(WaitFor([] { return ThreadsNamed("url-reaper") == 0; }))
        << "the reaper ends with its last child";
  }
  // Each killed child counted as a page the desktop did not open.
  EXPECT_EQ(fallback_.Urls(),
            (std::vector<std::string>{"https://example.test/0", "https://example.test/1"}));
}

TEST_F(XdgUrlOpenerTest, APageTheDesktopOpensIsNotGivenToTheFallbackAndTheLogNamesIt) {
  XdgUrlOpener opener(log_, &fallback_, script_.string());
  opener.OpenURL("https://example.test/terms");
  // The reaper writes this line after the child's exit, so both Info messages are there to
  // compare.
  ASSERT_TRUE(WaitFor([&] { return log_.Contains("browser opened"); }));
  EXPECT_EQ(log_.Messages(LogLevel::Info),
            (std::vector<std::string>{"Opening https://example.test/terms in the desktop's browser",
                                      "The desktop's browser opened https://example.test/terms"}));
  EXPECT_TRUE(fallback_.Urls().empty());
}

TEST_F(XdgUrlOpenerTest, APageTheDesktopCannotOpenGoesToTheFallback) {
  const std::string url = "https://example.test/privacy";
  struct Case {
    const char* name;
    fs::path program;
    const char* why;  // what the log says of the desktop's failure
  };
  // The first two start and fail later, on the reaper thread. The last fails inside posix_spawnp,
  // so the fallback runs on the caller's thread before OpenURL returns.
  const Case cases[] = {
      {"no display", Failing(3), "exit status 3"},
      {"the browser refused", Failing(1), "exit status 1"},
      {"no opener installed", folder_ / "no-such-program", "cannot start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    // Fresh for each case, and declared outside the block because it must outlive the opener.
    RecordingFallback fallback;
    {
      XdgUrlOpener opener(log_, &fallback, c.program.string());
      EXPECT_NO_THROW(opener.OpenURL(url));
      // Logged after the fallback's OpenURL has returned, so its record is complete from here on.
      ASSERT_TRUE(WaitFor([&] { return log_.Contains("The app's browser opened"); }));
      // No wait is needed: a child is taken off the list before its failure goes to the fallback.
      EXPECT_EQ(opener.RunningChildren(), 0u);
    }
    EXPECT_EQ(fallback.Urls(), std::vector<std::string>{url});
    const auto warnings = log_.Messages(LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Opening " + url + " in the app's browser: "))
        << warnings[0];
    EXPECT_NE(warnings[0].find(c.why), std::string::npos) << warnings[0];
    EXPECT_TRUE(log_.Contains("The app's browser opened " + url));
  }
}

TEST_F(XdgUrlOpenerTest, APageOpenedNowhereIsLoggedWithItsAddress) {
  const std::string url = "https://example.test/delete-account";
  fallback_.fails = true;
  {
    XdgUrlOpener opener(log_, &fallback_, Failing(3).string());
    // Does not throw, because the script does start; the failure comes up on the reaper thread,
    // where it is logged and swallowed.
    opener.OpenURL(url);
    ASSERT_TRUE(WaitFor([&] { return !log_.Messages(LogLevel::Error).empty(); }));
  }
  EXPECT_EQ(log_.Messages(LogLevel::Error),
            std::vector<std::string>{
                "Could not open " + url + ": the desktop's browser did not open it (" +
                Failing(3).string() +
                ": exit status 3), and the app's browser: The app's browser is not running"});

  // Where the program cannot even start, the caller learns it too.
  log_.Clear();
  XdgUrlOpener missing(log_, &fallback_, (folder_ / "no-such-program").string());
  // Here the fallback's own exception passes through to the caller, while `alone` below has no
  // fallback and throws one that gives the start failure.
  EXPECT_THROW(missing.OpenURL(url), std::runtime_error);
  XdgUrlOpener alone(log_, nullptr, (folder_ / "no-such-program").string());
  EXPECT_THROW(alone.OpenURL(url), std::runtime_error);
  // One error from each opener, as the log was cleared before them.
  EXPECT_EQ(log_.Messages(LogLevel::Error).size(), 2u);
  EXPECT_EQ(missing.RunningChildren() + alone.RunningChildren(), 0u);
}

TEST_F(XdgUrlOpenerTest, ALongAddressIsCutInTheLog) {
  // The part before the letters is 21 bytes long, which makes the 5021 looked for below.
  const std::string url = "https://example.test/" + std::string(5000, 'a');
  XdgUrlOpener opener(log_, &fallback_, script_.string());
  opener.OpenURL(url);
  ASSERT_TRUE(WaitFor([&] { return log_.Contains("browser opened"); }));
  // Both the line before the start and the one after the exit carry the address, so both must be
  // cut.
  for (const auto& line : log_.Lines()) {
    SCOPED_TRACE(line.message);
    EXPECT_LT(line.message.size(), 400u);
    EXPECT_NE(line.message.find("[cut from 5021 bytes]"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillfen::backends
