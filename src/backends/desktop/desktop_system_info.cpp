/*
 * Names the machine, its system and this installation by reading small system files and calling
 * the kernel. ReadFile and Trim feed most of it, and empty text is the shared sign of "nothing
 * found", which the callers answer with a default or a second source. The device id is the one
 * thing written: random bytes become text, the text goes to a temporary file from OpenOwnerOnly,
 * and link() gives it its final name. Nothing is cached, so each call looks again.
 */
#include "backends/desktop/desktop_system_info.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "backends/desktop/owner_only.h"
#include "platform/errors.h"

namespace quillfen::backends::desktop {
namespace {

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads the same as an empty one; callers that must tell them apart
  // ask separately.
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of whitespace alone has no first character; passing npos on to substr would throw
  // std::out_of_range.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// os-release values follow shell quoting: "..." with backslash escapes, or '...'.
std::string Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    return std::string(value.substr(1, value.size() - 2));
  // The size check keeps a lone quote from counting as both the opening and the closing one. Text
  // without a matching pair comes back as it stands.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // The backslash is dropped and the character after it kept, so "a\"b" gives a"b. The bound
    // stops a backslash just before the closing quote from taking that quote into the result.
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

std::string NewDeviceId() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof(bytes)) {
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from `got` until all 16 are filled.
    const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  // The top two bits become 10, so the 17th hex digit is 8, 9, a or b: 0xff turns into 0xbf.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters with the
    // dashes at 8, 13, 18 and 23, where IsDeviceId looks for them.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0f];
  }
  return id;
}

}  // namespace

std::string OsReleasePrettyName(std::string_view osRelease) {
  std::size_t start = 0;
  while (start < osRelease.size()) {
    std::size_t end = osRelease.find('\n', start);
    if (end == std::string_view::npos) end = osRelease.size();
    const std::string line = Trim(osRelease.substr(start, end - start));
    // rfind from position 0 matches at the start of the line only, so "#PRETTY_NAME=" is passed
    // over. The key is 12 characters long, and the first match wins.
    if (line.rfind("PRETTY_NAME=", 0) == 0) return Unquote(std::string_view(line).substr(12));
    start = end + 1;
  }
  return {};
}

// Upper-case digits fail too, and LoadOrCreateDeviceId then replaces the file that holds them.
bool IsDeviceId(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string LoadOrCreateDeviceId(const std::filesystem::path& file, std::string* keptInMemory) {
  std::error_code error;
  // A missing file or a failed lookup is no directory and does not throw here; it goes on to the
  // loop.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(file, error))) {
    // Neither an id to read nor one to replace: only the user may say what it holds.
    throw IoError("The device id file " + file.string() + " is a folder, not a file");
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Asked before the read: in the other order, a file that another process links in between
    // would count as present without an id and be removed.
    const bool present = std::filesystem::exists(file);
    std::string stored = Trim(ReadFile(file));
    if (IsDeviceId(stored)) return stored;

    // Written whole under a private name, then linked into place: link() fails
    // when another process got there first, and then its id is the one to use.
    const std::filesystem::path temporary = file.string() + ".tmp-" + std::to_string(::getpid());
    std::string id = NewDeviceId();
    {
      // The owner's alone (0600), like everything in the data folder.
      const int fd = OpenOwnerOnly(temporary, O_WRONLY | O_TRUNC);
      const std::string line = id + '\n';
      const bool written =
          fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      // Saved at once, since close() may change errno.
      const int writeError = errno;
      if (fd >= 0) ::close(fd);
      if (!written && (writeError == ENOSPC || writeError == EDQUOT || writeError == EROFS)) {
        ::unlink(temporary.c_str());
        if (keptInMemory != nullptr) {
          *keptInMemory = "The device id file " + file.string() + " cannot be written (" +
                          std::strerror(writeError) + ")";
        }
        // Nothing was stored, so a later call may make a different id; the caller has to hold on
        // to this one.
        return id;
      }
      if (!written) {
        throw IoError("Cannot write the device id file " + temporary.string());
      }
    }
    if (present) std::filesystem::remove(file);  // it holds no id: replace it
    const int linked = ::link(temporary.c_str(), file.c_str());
    // Saved before the temporary name is removed, which may change errno. After a successful link
    // the contents live on under `file`. EEXIST leads to another round, which reads the other
    // process's id.
    const int linkError = errno;
    std::filesystem::remove(temporary);
    if (linked == 0) return id;
    if (linkError != EEXIST) {
      throw IoError("Cannot create the device id file " + file.string() + ": " +
                    std::strerror(linkError));
    }
  }
  throw IoError("Cannot settle the device id file " + file.string());
}

std::string DeviceModel() {
  const std::string model = Trim(ReadFile("/sys/class/dmi/id/product_name"));
  return model.empty() ? "Linux desktop" : model;
}

std::string HostName() {
  char name[256] = {};
  // The last byte stays zero because gethostname need not terminate a name it cuts short.
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::string OperatingSystemName() {
  std::string pretty = OsReleasePrettyName(ReadFile("/etc/os-release"));
  if (pretty.empty()) pretty = OsReleasePrettyName(ReadFile("/usr/lib/os-release"));
  if (pretty.empty()) pretty = "Linux";
  utsname system{};
  if (::uname(&system) == 0) pretty += std::string(" (kernel ") + system.release + ")";
  return pretty;
}

}  // namespace quillfen::backends::desktop
