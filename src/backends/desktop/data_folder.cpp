#include "backends/desktop/data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>

#include "backends/desktop/owner_only.h"
#include "platform/errors.h"

namespace quillfen::backends {
namespace {

// The process id that a lock file holds, 0 when it holds none.
int HolderOf(int lock) {
  std::array<char, 16> text{};
  const ssize_t length = ::pread(lock, text.data(), text.size(), 0);
  if (length <= 0) return 0;
  int holder = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + length, holder);
  return error == std::errc() && holder > 0 ? holder : 0;
}

}  // namespace

DataFolder::DataFolder(std::filesystem::path folder, std::vector<std::filesystem::path> entries)
    : path_(std::move(folder)) {
  CreateOwnerOnlyFolders(path_);
  // Narrowed, such a folder would lock every other user out; left as it is, others could
  // replace what the app keeps there.
  struct stat status {};
  const bool known = ::stat(path_.c_str(), &status) == 0;
  if (known && (status.st_mode & S_ISVTX) != 0) {
    throw IoError("The data folder " + path_.string() +
                  " is shared by every user; the app needs a folder of its own");
  }
  // Its owner could read, replace or hand over whatever the app keeps there, and no narrowing
  // of ours would stop them.
  if (known && status.st_uid != ::geteuid()) {
    throw IoError("The data folder " + path_.string() +
                  " belongs to another user; the app needs a folder of its own");
  }
  const std::filesystem::path lockFile = path_ / kLockFile;
  // Close-on-exec: a child that inherited the lock would keep it after the app ended.
  lock_ = OpenOwnerOnly(lockFile, O_RDWR);
  // On a read-only disk the lock is taken on the file as it is: a lock needs no write.
  if (lock_ < 0 && errno == EROFS) {
    lock_ = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lock_ < 0 && errno == ENOENT) return;  // no app ever wrote here, nor can one now
  }
  if (lock_ < 0) {
    throw IoError("Cannot open the lock file " + lockFile.string() + ": " + std::strerror(errno));
  }
  if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    const int holder = error == EWOULDBLOCK ? HolderOf(lock_) : 0;
    ::close(lock_);
    lock_ = -1;
    if (error == EWOULDBLOCK) {
      throw DataFolderInUse("Another quillfen is running on the data folder " + path_.string() +
                                "; only one app may use a data folder at a time",
                            holder);
    }
    throw IoError("Cannot lock the data folder " + path_.string() + ": " + std::strerror(error));
  }
  // For a second app, which may bring this one to the front. On a read-only disk it stays
  // as it is.
  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(lock_, 0) == 0) {
    [[maybe_unused]] const auto written = ::pwrite(lock_, pid.data(), pid.size(), 0);
  }
  // Only once the folder is this app's: the other app may be narrowing it too.
  entries.emplace_back(kLockFile);
  narrowed_ = NarrowToOwner(path_, entries);
}

DataFolder::~DataFolder() {
  if (lock_ >= 0) ::close(lock_);
}

}  // namespace quillfen::backends
