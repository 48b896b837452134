/*
 * Runs the collector binary as a child process and talks to it over loopback HTTP. The constructor
 * writes a config file into a fresh folder, and Start spawns the child, then reads its standard
 * output until the line that carries the listening port. That port is the shared state: the URL,
 * the HTTP calls and Restart build on it, and it outlives Stop. The free functions at the end turn
 * event documents into number lists that tests compare, and wait for conditions.
 */
#include "analytics/collector_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/http_client.h"

extern char** environ;

namespace quillfen::testing_analytics {
namespace {

constexpr const char* kReadyMark = "analytics collector on http://127.0.0.1:";

// The process id separates concurrent test processes and the counter separates folders within one.
// Removing first clears what an earlier process with the same id left.
std::filesystem::path FreshFolder() {
  static int counter = 0;
  auto folder = std::filesystem::temp_directory_path() /
                ("collector-it-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

CollectorProcess::CollectorProcess(std::string writeKey, int port)
    : writeKey_(std::move(writeKey)), folder_(FreshFolder()) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child starts. The key is inserted unescaped and must need no JSON escaping.
  std::ofstream(folder_ / "config.json")
      << R"({"account": {"apiUri": "http://127.0.0.1:1/"}, "analytics": {"writeKey": ")"
      << writeKey_ << R"(", "endpoint": "http://127.0.0.1:1/v1/batch"}})";
  Start(port);
}

CollectorProcess::~CollectorProcess() {
  Stop();
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
}

void CollectorProcess::Start(int port) {
  int pipeFds[2];
  // Both ends close on exec, while the dup2 copy on the child's standard output survives. Once the
  // parent closes its write end, a child that dies shows up as end of file.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  const std::string binary = std::string(QUILLFEN_BINARY_DIR) + "/devservices/quillfen-devservices";
  const std::string config = (folder_ / "config.json").string();
  const std::string data = (folder_ / "data").string();
  const std::string portText = std::to_string(port);
  const char* argv[] = {binary.c_str(), "--config",         config.c_str(),   "--data-dir",
                        data.c_str(),   "--collector-port", portText.c_str(), nullptr};
  const int rc =
      posix_spawn(&pid_, binary.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    throw std::runtime_error("cannot start " + binary);
  }
  // The ready line is the signal; nothing is polled for.
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The newline after the mark must have arrived too: a read ending in "80" of "8081" would
  // otherwise give port 80.
  while (output.find('\n', output.find(kReadyMark)) == std::string::npos ||
         output.find(kReadyMark) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{pipeFds[0], POLLIN, 0};
    char buffer[512];
    ssize_t n = 0;
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0 ||
        (n = ::read(pipeFds[0], buffer, sizeof buffer)) <= 0) {
      ::close(pipeFds[0]);
      // A throw out of the constructor skips the destructor, so the child is ended and reaped
      // here.
      Stop();
      throw std::runtime_error("the collector did not start: " + output);
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);  // later lines go nowhere; the collector writes none in normal work
  port_ = std::stoi(output.substr(output.find(kReadyMark) + std::string(kReadyMark).size()));
}

// Waiting for the exit frees the port and folder before a Restart. Resetting the pid makes a
// second call harmless.
void CollectorProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void CollectorProcess::Restart() {
  Stop();
  Start(port_);
}

std::string CollectorProcess::BatchUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/v1/batch";
}

// The collector does the waiting. After its timeout the document may hold fewer events, so callers
// check the contents.
JsonValue CollectorProcess::Events(int atLeast) const {
  const auto reply =
      testing_http::Get(port_, "/v1/events?timeoutMs=10000&waitFor=" + std::to_string(atLeast));
  if (reply.failed || reply.status != 200) throw std::runtime_error("no answer from the collector");
  return ParseJson(reply.body);
}

// Asks without waiting for events; the name must be one the collector reports.
std::int64_t CollectorProcess::Count(const std::string& name) const {
  return Events().Find("counts")->Find(name)->AsInteger();
}

void CollectorProcess::Plan(const std::string& planJson) const {
  const auto reply = testing_http::Post(port_, "/control/faults", planJson);
  if (reply.status != 200)
    throw std::runtime_error("the collector refused the plan: " + reply.body);
}

std::vector<std::int64_t> HeldNumbers(const JsonValue& events) {
  std::vector<std::int64_t> numbers;
  for (const auto& held : events.Find("events")->AsArray()) {
    const JsonValue* properties = held.Find("event")->Find("properties");
    const JsonValue* n = properties ? properties->Find("n") : nullptr;
    numbers.push_back(n && n->IsInteger() ? n->AsInteger() : -1);
  }
  return numbers;
}

// The end is excluded: Range(300, 305) gives 300 to 304.
std::vector<std::int64_t> Range(int from, int to) {
  std::vector<std::int64_t> numbers;
  for (int n = from; n < to; ++n) numbers.push_back(n);
  return numbers;
}

// The condition is tested before the clock, so it gets one last check after the final sleep.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quillfen::testing_analytics
