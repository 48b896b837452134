/*
 * Asks the browser for a screenshot when a namer is set and writes the decoded PNG to the path the
 * namer gives. Take only sends the request; decoding and writing happen in the callback when the
 * answer comes, and a failure there ends as a warning in the log.
 */
#include "backends/chromium/page_pictures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backends/chromium/page_target.h"

namespace quillfen::backends {

void PagePictures::Set(Namer namer, Crypto& crypto) {
  // Both change under one lock, so Take cannot pair one setting's namer with another's crypto.
  std::lock_guard lock(mutex_);
  namer_ = std::move(namer);
  crypto_ = &crypto;
}

void PagePictures::Take(DevToolsConnection& connection, const std::string& sessionId,
                        std::string_view page, ScreenRect frame) {
  std::string path;
  Crypto* crypto = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!namer_) return;
    // The namer runs with the mutex held, so it must not call Set or Take on this object.
    path = namer_(page);
    crypto = crypto_;
  }
  if (path.empty()) return;
  connection.Send("Page.captureScreenshot", PhonePicture(connection.screen(), frame), sessionId,
                  [crypto, &log = log_, path](const json* result, const std::string& error) {
                    std::string failure = error;
                    if (result) {
                      try {
                        failure = WriteFileAtomically(
                            path, crypto->Base64Decode(result->value("data", std::string())));
                      } catch (const std::exception& e) {
                        failure = e.what();
                      }
                    }
                    if (!failure.empty()) {
                      log.Warning("The screenshot " + path + " was not written: " + failure);
                    }
                  });
}

std::string WriteFileAtomically(const std::string& path, const Bytes& bytes) {
  const std::string part = path + ".part";
  // A picture of the app may show the member's account: it is the owner's alone.
  unlink(part.c_str());  // a symlink in its place would take the picture elsewhere
  // O_EXCL fails if the name exists again after the unlink, and mode 0600 applies from creation,
  // so there is no moment when others can read the file.
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, since close and unlink may overwrite errno.
      std::string error = std::strerror(errno);
      close(fd);
      unlink(part.c_str());
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  // close can still report a failed write, so the rename, which replaces an older picture in one
  // step, comes only after it succeeds.
  if (close(fd) != 0 || std::rename(part.c_str(), path.c_str()) != 0) {
    std::string error = std::strerror(errno);
    unlink(part.c_str());
    return error;
  }
  return {};
}

}  // namespace quillfen::backends
