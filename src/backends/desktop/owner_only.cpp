/*
 * Keeps folders and files closed to the group and others, by giving explicit modes on creation and
 * by taking bits off what already exists. A umask can only remove bits from 0700 and 0600, so it
 * cannot open them up. NarrowToOwner sends each path through Narrow, which passes over what it
 * cannot change, while CreateOwnerOnlyFolders throws and OpenOwnerOnly leaves errno to its caller.
 */
#include "backends/desktop/owner_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/errors.h"

namespace quillfen::backends {

namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Narrows one entry that lstat says is a folder or a regular file; returns its old mode when it
// had bits to take off.
std::optional<mode_t> Narrow(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) return std::nullopt;
  if (status.st_uid != ::geteuid() || (status.st_mode & kOthersBits) == 0) return std::nullopt;
  // The owner's bits stay as they were: 0755 becomes 0700 and 0644 becomes 0600.
  if (::chmod(path.c_str(), status.st_mode & 07777 & ~kOthersBits) != 0) return std::nullopt;
  return status.st_mode;
}

}  // namespace

void CreateOwnerOnlyFolders(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    // EEXIST is the normal answer for "/" and for folders made earlier or by another process. A
    // plain file of that name gives it too, which the is_directory check below catches.
    if (::mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) continue;
    throw IoError("Cannot create the folder " + built.string() + ": " + std::strerror(errno));
  }
  if (!std::filesystem::is_directory(folder)) {
    throw IoError("Cannot create the folder " + folder.string() + ": something else has its name");
  }
}

int OpenOwnerOnly(const std::filesystem::path& file, int flags) {
  return ::open(file.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::vector<std::string> NarrowToOwner(const std::filesystem::path& folder,
                                       const std::vector<std::filesystem::path>& entries,
                                       std::size_t maxLines) {
  std::vector<std::string> lines;
  std::size_t narrowed = 0;
  const auto narrow = [&](const std::filesystem::path& path) {
    const auto was = Narrow(path);
    if (!was) return;
    // Counting goes on past the limit: 13 narrowed entries with a limit of 10 give ten lines and
    // one that says 3 more.
    if (++narrowed <= maxLines) {
      lines.push_back("Narrowed " + path.string() + " to its owner (it was " + Octal(*was) +
                      ", now " + Octal(*was & ~kOthersBits) + ")");
    }
  };
  // The folder first: once it is the owner's alone, nobody else can change what lies in it
  // while it is walked.
  narrow(folder);
  for (const auto& entry : entries) {
    const std::filesystem::path path = folder / entry;
    narrow(path);
    std::error_code error;
    // symlink_status looks at the link itself, so a link to a folder is not walked. The iterator
    // does not follow links to folders by default either.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) continue;
    for (std::filesystem::recursive_directory_iterator
             it(path, std::filesystem::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
      narrow(it->path());
    }
  }
  if (narrowed > maxLines) {
    lines.push_back("Narrowed " + std::to_string(narrowed - maxLines) + " more entries of " +
                    folder.string() + " to their owner");
  }
  return lines;
}

}  // namespace quillfen::backends
