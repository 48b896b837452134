#include "platform/read_only_disk.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace quillfen {
namespace {

constexpr int kNoMountNamespace = 77;

struct Case {
  const char* name;
  const char* path;  // under the test's folder, whose "ro" holds a read-only tmpfs
  bool readOnly;
};
constexpr Case kCases[] = {
    {"a file not made yet on the read-only disk", "ro/prefs.db", true},
    {"a folder not made yet on the read-only disk", "ro/logs", true},
    {"a file beside it, on the writable disk", "rw/prefs.db", false},
    {"a file in a folder that does not exist", "missing/prefs.db", false},
};

// In a child with mounts of its own, so that the read-only tmpfs goes with it: its exit
// status is 0 when every case holds, 1 + the index of the first that does not, or
// kNoMountNamespace.
int CheckInOwnMounts(const std::filesystem::path& folder) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", (folder / "ro").c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
    return kNoMountNamespace;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    if (OnReadOnlyDisk(folder / kCases[i].path) != kCases[i].readOnly) return 1 + int(i);
  }
  return 0;
}

TEST(OnReadOnlyDiskTest, AsksTheDiskOfTheFolderThatHoldsThePath) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("read-only-disk-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "ro");
  std::filesystem::create_directories(folder / "rw");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(CheckInOwnMounts(folder));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  if (code == kNoMountNamespace) GTEST_SKIP() << "needs a mount namespace of its own (root)";
  EXPECT_EQ(code, 0) << "wrong for " << (code > 0 ? kCases[code - 1].name : "");
}

TEST(OnReadOnlyDiskTest, AWritableDiskIsNotReadOnly) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  EXPECT_FALSE(OnReadOnlyDisk(folder / "not-made-yet.db"));
  EXPECT_FALSE(OnReadOnlyDisk("bare-name.db"));  // the working folder's disk
}

}  // namespace
}  // namespace quillfen
