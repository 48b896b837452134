#pragma once
// Lets a local tool (scripts/drive) drive the app's browser without a remote-debugging port:
// a Unix socket in the app's owner-only data folder, on which DevTools commands go in and
// their answers come out, NUL-terminated as on the browser's pipe. Only a peer of this
// process's user is served, one at a time; commands are passed to the browser's connection
// and answered under the tool's own ids. Events are not passed on, and the sessions a tool
// attached are detached when it goes.
//   auto relay = webViews.CreateRelay(dataFolder / "devtools.sock");

#include <filesystem>
#include <memory>
#include <thread>

#include "backends/chromium/chromium_browser.h"

namespace quillfen::backends {

class DevToolsRelay {
 public:
  // Listens at once, replacing a socket that a host before it left; throws
  // std::runtime_error when it cannot (the path too long for a socket, the folder not ours).
  DevToolsRelay(std::shared_ptr<ChromiumBrowser> browser, std::filesystem::path socketPath);
  // Stops serving, removes the socket; nothing is called back after it.
  ~DevToolsRelay();
  DevToolsRelay(const DevToolsRelay&) = delete;
  DevToolsRelay& operator=(const DevToolsRelay&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Client;
  void Serve();
  void Relay(int fd);

  std::shared_ptr<ChromiumBrowser> browser_;
  const std::filesystem::path path_;
  int listener_ = -1;
  int wake_ = -1;
  std::thread thread_;
};

}  // namespace quillfen::backends
