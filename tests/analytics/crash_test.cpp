// A tracking process is killed with SIGKILL at random moments, again and again, and started
// afresh on the same storage folder. Every event whose Track call had returned must reach the
// collector, and none may be stored twice under two message ids.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "analytics/collector_process.h"

extern char** environ;

namespace quillfen {
namespace {

using std::chrono::milliseconds;
using testing_analytics::CollectorProcess;
using testing_analytics::HeldNumbers;

constexpr const char* kWriteKey = "crash-test-key";
constexpr int kRounds = 15;

struct Child {
  pid_t pid = -1;
  int output = -1;  // the read end of its standard output
};

// The child's standard error goes to `errorFile` when one is named.
Child Spawn(const std::vector<std::string>& args, const std::string& errorFile = {}) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (!errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  Child child;
  const int rc = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  child.output = fds[0];
  return child;
}

// Reads what the child writes until `deadline`, or to the end when the deadline is nullopt.
void ReadUntil(int fd, std::string& into,
               std::optional<std::chrono::steady_clock::time_point> deadline) {
  char buffer[4096];
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      timeout = static_cast<int>(left.count());
    }
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, timeout) <= 0) return;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    into.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(AnalyticsCrash, EveryReturnedTrackSurvivesSigkillAndArrivesOnce) {
  CollectorProcess collector(kWriteKey);
  // A few answers lost after the batch was stored, as when the line breaks mid-answer.
  collector.Plan(R"({"dropCount": 3, "dropAfterStoring": true})");
  const auto storage =
      std::filesystem::temp_directory_path() / ("analytics-crash-" + std::to_string(::getpid()));
  std::filesystem::remove_all(storage);
  const std::string binary =
      std::string(QUILLFEN_BINARY_DIR) + "/tests/analytics/analytics_crash_child";

  std::mt19937 random(std::random_device{}());
  std::set<long> returned;
  long next = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    Child child = Spawn(
        {binary, storage.string(), collector.BatchUrl(), kWriteKey, std::to_string(next), "track"});
    const auto lifetime =
        std::chrono::milliseconds(std::uniform_int_distribution<>(5, 150)(random));
    std::string output;
    ReadUntil(child.output, output, std::chrono::steady_clock::now() + lifetime);
    ::kill(child.pid, SIGKILL);
    ReadUntil(child.output, output, std::nullopt);  // what it wrote before it died
    ::close(child.output);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";

    // Only whole lines count: a number is printed after its call returned.
    long last = next - 1;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
      last = std::stol(output.substr(start, end - start));
      returned.insert(last);
    }
    // The call after the last printed number may have returned unprinted: skip its number.
    next = last + 2;
  }
  ASSERT_FALSE(returned.empty());

  Child drain = Spawn({binary, storage.string(), collector.BatchUrl(), kWriteKey, "0", "drain"});
  std::vector<std::int64_t> held;
  std::size_t waitFor = returned.size();
  for (int attempt = 0; attempt <= kRounds + 1; ++attempt) {
    held = HeldNumbers(collector.Events(static_cast<int>(waitFor)));
    if (std::includes(std::set<std::int64_t>(held.begin(), held.end()).begin(),
                      std::set<std::int64_t>(held.begin(), held.end()).end(), returned.begin(),
                      returned.end())) {
      break;
    }
    waitFor = held.size() + 1;
  }
  ::kill(drain.pid, SIGKILL);
  ::close(drain.output);
  ::waitpid(drain.pid, nullptr, 0);

  std::map<std::int64_t, int> times;
  for (std::int64_t n : held) ++times[n];
  std::vector<long> missing;
  for (long n : returned) {
    if (!times.contains(n)) missing.push_back(n);
  }
  EXPECT_EQ(missing, std::vector<long>{})
      << returned.size() << " returned, " << held.size() << " held";
  for (const auto& [n, count] : times) EXPECT_EQ(count, 1) << "event " << n << " stored twice";
  ::testing::Test::RecordProperty("returned", static_cast<int>(returned.size()));
  ::testing::Test::RecordProperty("duplicatesSeen",
                                  static_cast<int>(collector.Count("duplicates")));
  std::printf(
      "%zu events returned over %d kills; the collector holds %zu and saw %lld duplicates\n",
      returned.size(), kRounds, held.size(), static_cast<long long>(collector.Count("duplicates")));
  std::filesystem::remove_all(storage);
}

// The numbers of the whole lines a child printed.
std::set<long> PrintedNumbers(const std::string& output) {
  std::set<long> numbers;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    numbers.insert(std::stol(output.substr(start, end - start)));
  }
  return numbers;
}

void KillAndReap(Child& child, std::string* output = nullptr) {
  ::kill(child.pid, SIGKILL);
  if (output != nullptr) ReadUntil(child.output, *output, std::nullopt);
  ::close(child.output);
  ::waitpid(child.pid, nullptr, 0);
}

// Two processes on one data folder, both killed while the service is away: the one that came
// second keeps its events in memory and says why, and the first one's queue stays whole.
TEST(AnalyticsSharedFolder, ASecondProcessKeepsItsEventsInMemoryAndTheFirstLosesNothing) {
  CollectorProcess collector(kWriteKey);
  collector.Stop();
  const auto storage =
      std::filesystem::temp_directory_path() / ("analytics-shared-" + std::to_string(::getpid()));
  std::filesystem::remove_all(storage);
  std::filesystem::create_directories(storage);
  const std::string binary =
      std::string(QUILLFEN_BINARY_DIR) + "/tests/analytics/analytics_crash_child";
  const auto errors = storage / "second.err";

  Child first = Spawn({binary, storage.string(), collector.BatchUrl(), kWriteKey, "0", "track"});
  std::string firstOutput;
  // It holds the folder once its first call has returned.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (firstOutput.find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    ReadUntil(first.output, firstOutput, std::chrono::steady_clock::now() + milliseconds(20));
  }
  Child second =
      Spawn({binary, storage.string(), collector.BatchUrl(), kWriteKey, "1000000", "track"},
            errors.string());
  ReadUntil(first.output, firstOutput, std::chrono::steady_clock::now() + milliseconds(400));
  std::string secondOutput;
  KillAndReap(second, &secondOutput);
  KillAndReap(first, &firstOutput);
  const std::set<long> returned = PrintedNumbers(firstOutput);
  ASSERT_FALSE(returned.empty());
  ASSERT_FALSE(PrintedNumbers(secondOutput).empty());
  std::ifstream errorText(errors);
  const std::string said{std::istreambuf_iterator<char>(errorText), {}};
  EXPECT_NE(said.find("The analytics queue is kept in memory only: another process is using its "
                      "folder"),
            std::string::npos)
      << said;

  collector.Restart();
  Child drain = Spawn({binary, storage.string(), collector.BatchUrl(), kWriteKey, "0", "drain"});
  // The queue is sent in order, so anything of the second's would come with the first's.
  const std::vector<std::int64_t> held =
      HeldNumbers(collector.Events(static_cast<int>(returned.size())));
  KillAndReap(drain);
  const std::set<std::int64_t> arrived(held.begin(), held.end());
  std::vector<long> missing;
  for (long n : returned) {
    if (!arrived.contains(n)) missing.push_back(n);
  }
  EXPECT_EQ(missing, std::vector<long>{})
      << returned.size() << " returned, " << held.size() << " held";
  EXPECT_EQ(held.size(), arrived.size()) << "an event arrived twice";
  for (const std::int64_t n : arrived) EXPECT_LT(n, 1'000'000) << "the second wrote the queue";
  std::filesystem::remove_all(storage);
}

}  // namespace
}  // namespace quillfen
