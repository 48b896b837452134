/*
 * These tests drive a real headless browser through the relay's socket, with a small client that
 * frames commands and reads answers as a local tool would. The fixture starts the browser before
 * the relay, because the relay answers with an error while no browser runs. They check that
 * answers keep the tool's ids, that a tool's sessions leave the app's page alone, that an unread
 * socket does not stall the browser, and that a socket path is taken over only when nobody serves
 * it.
 */
#include "backends/chromium/devtools_relay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "backends/chromium/devtools_connection.h"
#include "backends/chromium/page_target.h"
#include "backends/chromium/test_page_driver.h"
#include "fakes/capturing_log.h"
#include "support/temp_folder.h"

namespace quillfen::backends {
namespace {

using testing::kNoChromium;
using testing::StartHeadlessBrowser;

// A local tool on the relay's socket: NUL-terminated JSON both ways.
class Tool {
 public:
  explicit Tool(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // Bounds each recv, so a relay that stays silent makes a test fail instead of hang.
    timeval bound{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Tool() { ::close(fd_); }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  bool connected() const { return connected_; }

  void Send(const std::string& text) {
    std::string framed = text;
    framed.push_back('\0');
    // A failed ASSERT returns from Send only; the calling test goes on with the failure recorded.
    ASSERT_EQ(::send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(framed.size()));
  }

  // The next message; nullopt when none comes within 30 s or the relay closed.
  std::optional<json> Receive() {
    while (true) {
      // One recv may bring half a message or several. With two whole messages buffered, the first
      // is returned and the second waits in pending_ for the next call.
      if (const auto end = pending_.find('\0'); end != std::string::npos) {
        json message = json::parse(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        return message;
      }
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  json Call(int id, const std::string& method, json params = json::object(),
            const std::string& session = {}) {
    json command{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) command["sessionId"] = session;
    Send(command.dump());
    while (auto message = Receive()) {
      // Messages under other ids are dropped. One without an id counts as -1, so a refusal of bad
      // input is skipped here and must be read with Receive.
      if (message->value("id", -1) == id) return *message;
    }
    // A null value stands for no answer: the time ran out or the relay closed.
    return json();
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string pending_;
};

// A page of the app, told when its target goes.
class WatchedPage : public TargetListener {
 public:
  void OnEvent(const std::string&, const json&) override {}
  void OnGone(const std::string&, GoneReason) override { gone = true; }
  // Atomic because OnGone sets it on the connection's reader thread while the test reads it.
  std::atomic<bool> gone = false;
};

class DevToolsRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = StartHeadlessBrowser(log_);
    // Skipping returns from SetUp at once, so relay_ stays null and the test body does not run.
    if (!browser_) GTEST_SKIP() << kNoChromium;
    // The host's browser runs from its start: its app window opens at once.
    browser_->AcquireAnswering();
    relay_ = std::make_unique<DevToolsRelay>(browser_, temp_.path() / "devtools.sock");
  }

  fakes::CapturingLog log_;
  test_support::TempFolder temp_{"quillfen-relay"};
  std::shared_ptr<ChromiumBrowser> browser_;
  // Declared last and so destroyed first: its thread ends and its socket is removed while the
  // browser and the folder still exist.
  std::unique_ptr<DevToolsRelay> relay_;
};

TEST_F(DevToolsRelayTest, AToolsCommandsAreAnsweredUnderItsOwnIds) {
  struct stat info {};
  ASSERT_EQ(::lstat(relay_->path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The relay binds under umask 0177, and 0777 without those bits is 0600: read and write for the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  {
    Tool tool(relay_->path());
    ASSERT_TRUE(tool.connected());
    const json version = tool.Call(7, "Browser.getVersion");
    EXPECT_NE(version["result"].value("product", ""), "");
    // Well formed, so the relay passes it on; the error is the browser's own, returned under id 8.
    const json unknown = tool.Call(8, "No.suchMethod");
    EXPECT_TRUE(unknown.contains("error"));
    tool.Send("not json");
    // Text that does not parse has no id to answer under, so Call would never match this refusal.
    const auto refused = tool.Receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["error"].value("message", ""), "Not a DevTools command");
  }
  // One tool after another: the next is served once the first has gone.
  Tool next(relay_->path());
  const json targets = next.Call(1, "Target.getTargets");
  EXPECT_TRUE(targets["result"]["targetInfos"].is_array());
}

TEST_F(DevToolsRelayTest, AToolThatLooksAtAPageLeavesItToTheApp) {
  const auto connection = browser_->Acquire();
  const auto page = std::make_shared<WatchedPage>();
  std::mutex mutex;
  std::condition_variable opened;
  std::string targetId;
  OpenPageTarget(connection, page, AppWindows::Kind::Over,
                 [&](const std::string& target, const std::string&, const std::string&) {
                   // The lock guards targetId between this callback and the waiting test.
                   std::lock_guard lock(mutex);
                   targetId = target;
                   opened.notify_all();
                 });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(opened.wait_for(lock, std::chrono::seconds(30), [&] { return !targetId.empty(); }));
  }
  {
    Tool tool(relay_->path());
    const json attached =
        tool.Call(1, "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
    const std::string session = attached["result"].value("sessionId", "");
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(
        tool.Call(2, "Runtime.evaluate", {{"expression", "6 * 7"}}, session)["result"]["result"]
            .value("value", 0),
        42);
    // The browser reports this detach on the shared pipe. The connection does not know the session
    // as its own, so the page must not hear OnGone.
    tool.Call(3, "Target.detachFromTarget", {{"sessionId", session}});
  }
  {
    // And one that goes without detaching: the relay detaches for it.
    Tool careless(relay_->path());
    // A session id proves that the attach worked, so there is a session left to clean up when this
    // tool goes.
    ASSERT_FALSE(
        careless
            .Call(1, "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}})["result"]
            .value("sessionId", "")
            .empty());
  }
  // The app's own session still works, and nothing told the page its target had gone.
  Tool after(relay_->path());
  // Tools are served one at a time, so an answer here means that the careless tool's turn is over
  // and its detach command was sent before this one.
  after.Call(1, "Browser.getVersion");
  EXPECT_FALSE(page->gone);
  // Asked over the app's connection, not the relay, to show that the target still exists there.
  EXPECT_NO_THROW(connection->Call("Target.getTargetInfo", json{{"targetId", targetId}}, {},
                                   std::chrono::seconds(10)));
  CloseTarget(connection, targetId);
}

TEST_F(DevToolsRelayTest, AToolThatStopsReadingDoesNotHoldTheBrowser) {
  Tool tool(relay_->path());
  ASSERT_TRUE(tool.connected());
  // Far more answers than a socket holds, none of them read.
  for (int id = 1; id <= 3000; ++id) {
    // The relay sends without blocking and queues what the socket does not take, so it goes on
    // reading commands while its answers pile up.
    tool.Send(json{{"id", id}, {"method", "Target.getTargets"}, {"params", json::object()}}.dump());
  }
  const auto connection = browser_->Acquire();
  // Answers arrive on the one reader thread. If it were stuck writing to the tool, this call would
  // time out after 10 seconds and throw.
  EXPECT_NO_THROW(
      connection->Call("Browser.getVersion", json::object(), {}, std::chrono::seconds(10)));
}

TEST_F(DevToolsRelayTest, ASocketAHostBeforeLeftIsTakenOverAndOneInUseIsNot) {
  // The constructor's probe connects to the running relay, so it throws before it touches the
  // socket file.
  EXPECT_THROW(DevToolsRelay(browser_, relay_->path()), std::runtime_error);
  const auto path = relay_->path();
  relay_.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  // A socket file with nobody behind it, as a killed host leaves it.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  // Bind creates the file and close leaves it there. As listen was never called, the relay's probe
  // is refused and the file is replaced.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  DevToolsRelay relay(browser_, path);
  Tool tool(path);
  // An answer from the browser shows that the new relay serves the path, not merely that a file
  // exists there.
  EXPECT_NE(tool.Call(1, "Browser.getVersion")["result"].value("product", ""), "");
}

}  // namespace
}  // namespace quillfen::backends
