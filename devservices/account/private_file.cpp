/*
 * Writes text to disk through raw POSIX calls, setting the mode in the call that creates the file.
 * Both replace modes share one exclusive-create writer, which removes its own partial file when a
 * write or sync fails; replacing adds a sibling file and a rename. Failures leave as IoError with
 * the system's message.
 */
#include "private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/errors.h"

namespace quillfen::devservices {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& file, int error) {
  throw IoError(what + " " + file.string() + ": " + std::generic_category().message(error));
}

void WriteNew(const std::filesystem::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) Fail("Cannot create", file, errno);
  std::size_t written = 0;
  while (written < text.size()) {
    // A write may take less than it was offered, so the next pass resumes after the bytes already
    // written.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close and unlink can overwrite errno.
      const int error = errno;
      ::close(fd);
      ::unlink(file.c_str());
      Fail("Cannot write", file, error);
    }
    written += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) {
    ::unlink(file.c_str());
    Fail("Cannot write", file, error);
  }
}

}  // namespace

void WriteOwnerOnlyFile(const std::filesystem::path& file, const std::string& text,
                        Replace replace) {
  if (replace == Replace::No) {
    WriteNew(file, text);
    return;
  }
  // The sibling lies in the target's folder because rename cannot move a file across file systems.
  const std::filesystem::path temporary = file.string() + ".new";
  ::unlink(temporary.c_str());  // a leftover of an interrupted write
  WriteNew(temporary, text);
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    Fail("Cannot replace", file, error);
  }
}

void CreateOwnerOnlyFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || ::chmod(folder.c_str(), 0700) != 0) {
    Fail("Cannot create the folder", folder, error ? error.value() : errno);
  }
}

}  // namespace quillfen::devservices
