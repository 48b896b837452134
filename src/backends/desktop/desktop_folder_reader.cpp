/*
 * Opens a file by a path that must stay beneath a given root and returns it as a FolderFile that
 * owns the descriptor. Open gets a handle on the root, lets the kernel resolve the path from
 * there, and keeps the result only if it is a regular file. A failure to open gives null, while a
 * failed read later throws IoError.
 */
#include "backends/desktop/desktop_folder_reader.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quillfen::backends {

namespace {

class DescriptorFile : public FolderFile {
 public:
  // Takes over fd, which the destructor closes. Length and write time are those at opening, the
  // time in whole seconds, and do not follow later changes to the file.
  DescriptorFile(int fd, const struct stat& info)
      : fd_(fd),
        length_(static_cast<std::int64_t>(info.st_size)),
        lastWrite_(std::chrono::seconds(info.st_mtim.tv_sec)) {}
  ~DescriptorFile() override { ::close(fd_); }
  DescriptorFile(const DescriptorFile&) = delete;
  DescriptorFile& operator=(const DescriptorFile&) = delete;

  std::int64_t Length() const override { return length_; }
  std::chrono::system_clock::time_point LastWriteTime() const override { return lastWrite_; }
  std::size_t Read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      // Zero means the end of the file. A read interrupted by a signal before any data arrived is
      // tried again.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR)
        throw IoError(std::string("Could not read the file: ") + std::strerror(errno));
    }
  }

 private:
  int fd_;
  std::int64_t length_;
  std::chrono::system_clock::time_point lastWrite_;
};

}  // namespace

std::unique_ptr<FolderFile> DesktopFolderReader::Open(std::string_view root,
                                                      std::string_view path) {
  const int folder = ::open(std::string(root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return nullptr;
  open_how how{};
  // Without waiting: opening a FIFO for reading would wait for a writer, and a device could
  // wait too. Only a regular file is kept, and a regular file reads the same either way.
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // The kernel applies these limits during the walk itself, so nothing can change between a check
  // of the path and its opening.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // An empty path stands for the root itself, which the regular-file check below turns away.
  const std::string relative = path.empty() ? std::string(".") : std::string(path);
  int fd;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
  } while (fd < 0 && errno == EINTR);
  ::close(folder);
  if (fd < 0) return nullptr;
  struct stat info {};
  // Asks about the open descriptor, not the path, so the answer is about the very file that will
  // be read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<DescriptorFile>(fd, info);
}

}  // namespace quillfen::backends
