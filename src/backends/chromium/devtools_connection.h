#pragma once
// The DevTools protocol over one Chromium process: ids correlate commands with their
// answers, events are routed to the listener of their session's target.
//   connection.Send("Page.navigate", json{{"url", url}}, sessionId, onAnswer);

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backends/chromium/app_windows.h"
#include "backends/chromium/chromium_process.h"
#include "platform/log.h"

namespace quillfen::backends {

using json = nlohmann::json;

enum class GoneReason { TargetClosed, TargetCrashed, BrowserExited };

// Told about one page target. Runs on the connection's reader thread; must not wait for
// an answer there (DevToolsConnection::Call), only send.
class TargetListener {
 public:
  virtual ~TargetListener() = default;
  virtual void OnEvent(const std::string& method, const json& params) = 0;
  virtual void OnGone(const std::string& targetId, GoneReason reason) = 0;
  // The app's place on the display has changed (AppWindows::Place): a page with a window
  // shows itself at the new one.
  virtual void OnPlaced() {}
};

class DevToolsConnection {
 public:
  // Called on the reader thread with the result, or with nullptr and the error's text.
  using Reply = std::function<void(const json* result, const std::string& error)>;

  // With a display (not `headless`) the browser's pages are app windows (see AppWindows)
  // drawn as `screen`; a person closing one of them is told to `closes`.
  DevToolsConnection(const std::string& executable, const std::vector<std::string>& arguments,
                     const std::string& stderrPath, bool headless, bool popupsAllowed, Log& log,
                     PhoneScreen screen = {}, std::shared_ptr<WindowCloses> closes = nullptr);
  ~DevToolsConnection() { Shutdown(); }
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // Main thread. Closes the browser and joins the reader: nothing is called back after it.
  void Shutdown();

  bool Alive() const;
  bool Headless() const { return headless_; }
  bool PopupsAllowed() const { return popupsAllowed_; }
  const PhoneScreen& screen() const { return screen_; }
  // The browser's process, which owns its windows.
  int ProcessId() const { return process_->pid(); }
  // Null when headless.
  AppWindows* windows() { return windows_.get(); }
  // A person closed one of the app's windows.
  void TellWindowClosed() {
    if (closes_) closes_->Tell(WindowsEnd::ClosedByPerson);
  }

  // Any thread. False when the browser is gone; the reply is then never called.
  bool Send(const std::string& method, json params, const std::string& sessionId, Reply reply);

  // Waits for the answer; throws std::runtime_error on an error, a timeout or a closed
  // browser. Never on the reader thread.
  json Call(const std::string& method, json params, const std::string& sessionId,
            std::chrono::milliseconds timeout);

  void Watch(const std::string& targetId, std::weak_ptr<TargetListener> listener);
  void WatchSession(const std::string& sessionId, const std::string& targetId);
  void Unwatch(const std::string& targetId);
  // Tells every page watched that the app's place has changed. Any thread.
  void TellPlaced();

 private:
  void OnMessage(const std::string& text);
  void OnAnswer(std::int64_t id, const json& message);
  void OnSessionEvent(const std::string& sessionId, const std::string& method, const json& params);
  void OnTargetGone(const std::string& targetId, GoneReason reason);
  bool OwnSession(const std::string& sessionId) const;
  void AnswerDialog(const std::string& sessionId, const json& params);
  void OnClosed();

  const bool headless_;
  const bool popupsAllowed_;
  Log& log_;
  const PhoneScreen screen_;
  const std::shared_ptr<WindowCloses> closes_;
  const std::unique_ptr<AppWindows> windows_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  bool closing_ = false;  // the browser was told to close: its targets go with it
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, Reply> pending_;
  std::map<std::string, std::weak_ptr<TargetListener>> targets_;
  std::map<std::string, std::string> sessions_;  // session -> target
  std::unique_ptr<ChromiumProcess> process_;     // last: its reader calls into the members above
};

}  // namespace quillfen::backends
