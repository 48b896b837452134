/*
 * Names a thread from inside it and reads the name back from the kernel's comm file under /proc.
 */
#include "platform/thread_name.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace quillfen {
namespace {

std::string CommOfThisThread() {
  std::ifstream in("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(NameThisThreadTest, TheSystemShowsTheThreadByItsName) {
  std::string seen;
  std::thread([&seen] {
    // Exactly 15 characters, the longest name that NameThisThread's static_assert lets through.
    NameThisThread("fifteen-letters");
    seen = CommOfThisThread();
  }).join();
  EXPECT_EQ(seen, "fifteen-letters");
}

}  // namespace
}  // namespace quillfen
