#include "backends/desktop/xdg_url_opener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/child_probe.h"
#include "support/temp_folder.h"

namespace quillfen::backends {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bounded polling: it only keeps a broken build from hanging.
template <typename Condition>
bool WaitFor(Condition condition) {
  for (auto waited = 0ms; waited < 10s; waited += 5ms) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

class XdgUrlOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stands in for xdg-open: records how many arguments it got and the first one.
    script_ = folder_ / "fake-xdg-open";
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

  test_support::TempFolder temp_{"quillfen-opener"};
  const fs::path folder_ = temp_.path();
  fs::path script_;
};

TEST_F(XdgUrlOpenerTest, PassesTheAddressAsOneUninterpretedArgumentAndReapsTheChild) {
  XdgUrlOpener opener(script_.string());
  const std::string url = "https://example.test/a b?x=$(touch pwned);y=`touch pwned2`&z='q'|cat";
  opener.OpenURL(url);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ / "args"); }));
  EXPECT_EQ(Recorded(), "1\n" + url + "\n");
  EXPECT_TRUE(WaitFor([&] { return opener.RunningChildren() == 0; }));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(folder_ / "pwned"));
}

TEST_F(XdgUrlOpenerTest, OnlyWebAddressesAreOpened) {
  XdgUrlOpener opener(script_.string());
  for (const char* url :
       {"file:///etc/passwd", "--help", "javascript:alert(1)", "", "https://", "httpx://a"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(opener.OpenURL(url), std::invalid_argument);
  }
  EXPECT_EQ(opener.RunningChildren(), 0u);
  EXPECT_FALSE(fs::exists(folder_ / "args"));
  EXPECT_NO_THROW(opener.OpenURL("HTTPS://Example.test/"));
  EXPECT_TRUE(
      WaitFor([&] { return fs::exists(folder_ / "args") && opener.RunningChildren() == 0; }));
}

TEST_F(XdgUrlOpenerTest, TheBrowserGetsOnlyTheStandardStreams) {
  // A listening socket the app opened without close-on-exec: a browser that kept it would
  // keep the port from the app's next listener.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  testing::WriteChildProbe(folder_ / "probe", folder_ / "pid");
  XdgUrlOpener opener((folder_ / "probe").string());
  opener.OpenURL("https://example.test/");
  const pid_t pid = testing::WaitForChildProbe(folder_ / "pid");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(testing::OpenDescriptors(pid), (std::set<int>{0, 1, 2}));
  ::kill(pid, SIGKILL);
  ::close(listener);
  EXPECT_TRUE(WaitFor([&] { return opener.RunningChildren() == 0; }));
}

TEST_F(XdgUrlOpenerTest, MissingProgramIsReported) {
  XdgUrlOpener opener((folder_ / "no-such-program").string());
  EXPECT_THROW(opener.OpenURL("https://example.test/"), std::runtime_error);
  EXPECT_EQ(opener.RunningChildren(), 0u);
}

}  // namespace
}  // namespace quillfen::backends
