#include "backends/chromium/chromium_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "support/child_probe.h"

namespace quillfen::backends {
namespace {

namespace fs = std::filesystem;

TEST(ChromiumProcessTest, TheBrowserGetsOnlyItsStandardStreamsAndTheDevToolsPipe) {
  std::string pattern = (fs::temp_directory_path() / "quillfen-process-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  // A listening socket the app opened without close-on-exec: a browser that kept it would
  // keep the port from the app's next listener.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  testing::WriteChildProbe(folder / "probe", folder / "pid");
  {
    ChromiumProcess process((folder / "probe").string(), {}, "", [](std::string) {}, [] {});
    const pid_t pid = testing::WaitForChildProbe(folder / "pid");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(testing::OpenDescriptors(pid), (std::set<int>{0, 1, 2, 3, 4}));
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(process.WaitForClose(std::chrono::seconds(10)));
  }
  ::close(listener);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quillfen::backends
