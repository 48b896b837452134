#pragma once
// Opens web addresses in the desktop's browser through xdg-open. The address is
// passed as one argument, never through a shell, and OpenURL returns at once: a
// reaper thread, which runs only while there are children, collects them when they exit. A child
// gets stdin from /dev/null, the app's stdout and stderr, and no other descriptor. Where the
// desktop cannot show the page (xdg-open cannot start or ends with a failure, as without a display
// or a configured browser), the fallback opener is given it. The log names every address and what
// became of it.
//   backends::XdgUrlOpener opener(log, &appBrowserPages);
//   opener.OpenURL("https://example.test/terms");

#include <cstddef>
#include <memory>
#include <string>

#include "platform/app_info.h"
#include "platform/log.h"

namespace quillfen::backends {

class XdgUrlOpener : public UrlOpener {
 public:
  // `program` is looked up on PATH unless it holds a slash. `fallback` (may be null: none) is
  // called on the reaper thread, or on the caller's when the program cannot start, and must
  // outlive this object, as must `log`.
  XdgUrlOpener(Log& log, UrlOpener* fallback, std::string program = "xdg-open");
  // Children still running are not waited for; they outlive the app.
  ~XdgUrlOpener() override;
  XdgUrlOpener(const XdgUrlOpener&) = delete;
  XdgUrlOpener& operator=(const XdgUrlOpener&) = delete;

  // Throws std::invalid_argument for anything but an http or https address, and
  // std::runtime_error when the program cannot be started and there is no fallback or it
  // failed too.
  void OpenURL(const std::string& url) override;

  // Children started and not yet reaped.
  std::size_t RunningChildren() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::backends
