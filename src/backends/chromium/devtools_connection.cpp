/*
 * Each command goes out as JSON under an id from a counter, and the callback kept under that id
 * runs at most once, with the browser's answer or its exit. Messages without an id are events:
 * those with a session pass through the session-to-target and target-to-listener maps, the others
 * are checked for opened windows and ended targets. One mutex guards the maps and the closing
 * flags. Callbacks and listeners run after it is released, so they can call Send or Unwatch
 * without deadlock. A target must be watched and its session registered before its events reach a
 * listener.
 */
#include "backends/chromium/devtools_connection.h"

#include <condition_variable>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace quillfen::backends {
namespace {

// Browser-level events that end a page target, and how its listener is told.
constexpr std::pair<std::string_view, GoneReason> kTargetGoneEvents[] = {
    {"Target.targetDestroyed", GoneReason::TargetClosed},
    {"Target.detachedFromTarget", GoneReason::TargetClosed},
    {"Target.targetCrashed", GoneReason::TargetCrashed},
};

}  // namespace

DevToolsConnection::DevToolsConnection(const std::string& executable,
                                       const std::vector<std::string>& arguments,
                                       const std::string& stderrPath, bool headless,
                                       bool popupsAllowed, Log& log, PhoneScreen screen,
                                       std::shared_ptr<WindowCloses> closes)
    : headless_(headless),
      popupsAllowed_(popupsAllowed),
      log_(log),
      screen_(screen),
      closes_(std::move(closes)),
      windows_(headless ? nullptr : std::make_unique<AppWindows>(*this, screen)) {
  // Capturing this holds only because the destructor runs Shutdown, which stops the process while
  // the members the callbacks use still exist.
  process_ = std::make_unique<ChromiumProcess>(
      executable, arguments, stderrPath, [this](std::string message) { OnMessage(message); },
      [this] { OnClosed(); });
}

void DevToolsConnection::Shutdown() {
  if (!process_) return;
  {
    std::lock_guard lock(mutex_);
    // Set before Browser.close goes out, so that a target destroyed by the closing is reported as
    // BrowserExited, not as TargetClosed.
    closing_ = true;
  }
  // The lock is released by now: Alive and Send each take the mutex, which is not recursive. On a
  // second Shutdown closed_ is set and this command is skipped.
  if (Alive()) Send("Browser.close", json::object(), {}, {});
  process_->Stop();
  std::lock_guard lock(mutex_);
  closed_ = true;  // Send no longer reaches for the process
}

bool DevToolsConnection::Alive() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

bool DevToolsConnection::Send(const std::string& method, json params, const std::string& sessionId,
                              Reply reply) {
  json message{{"method", method}, {"params", std::move(params)}};
  // Without a sessionId field the command is addressed to the browser itself, as
  // Target.closeTarget and Browser.close are.
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock in which OnClosed sets the flag and takes the pending map, so a reply
    // is either refused here or failed there, never left behind.
    if (closed_) return false;
    const std::int64_t id = nextId_++;
    message["id"] = id;
    // Stored before the write, as the answer may reach the reader thread before this call returns.
    // An empty reply is not stored, and OnAnswer then drops its answer.
    if (reply) pending_.emplace(id, std::move(reply));
  }
  // A failed write means the browser has gone; the reader then fails every pending reply.
  process_->Send(message.dump());
  // True means that the command was accepted, not that the browser received it.
  return true;
}

json DevToolsConnection::Call(const std::string& method, json params, const std::string& sessionId,
                              std::chrono::milliseconds timeout) {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<json> result;
    std::optional<std::string> error;
  };
  // Shared with the callback, which stays in pending_ after a timeout: a late answer then fills a
  // waiter that still exists, not a dead stack frame.
  auto waiter = std::make_shared<Waiter>();
  const bool sent = Send(method, std::move(params), sessionId,
                         [waiter](const json* result, const std::string& error) {
                           {
                             std::lock_guard lock(waiter->mutex);
                             if (result) {
                               // Copied, because the pointer leads into the message being handled
                               // and is valid only during the callback.
                               waiter->result = *result;
                             } else {
                               waiter->error = error;
                             }
                           }
                           waiter->done.notify_all();
                         });
  if (!sent) throw std::runtime_error("The browser is not running");
  std::unique_lock lock(waiter->mutex);
  // The condition is tested under the lock before sleeping, so an answer that came between Send
  // and this line is not missed.
  if (!waiter->done.wait_for(lock, timeout, [&] { return waiter->result || waiter->error; })) {
    throw std::runtime_error("The browser did not answer " + method + " in time");
  }
  if (waiter->error) throw std::runtime_error(*waiter->error);
  return std::move(*waiter->result);
}

void DevToolsConnection::Watch(const std::string& targetId,
                               std::weak_ptr<TargetListener> listener) {
  std::lock_guard lock(mutex_);
  // Held weakly: watching does not keep a listener alive, and watching the same target again
  // replaces its listener.
  targets_[targetId] = std::move(listener);
}

void DevToolsConnection::WatchSession(const std::string& sessionId, const std::string& targetId) {
  std::lock_guard lock(mutex_);
  // Also marks the session as the app's own, which OwnSession asks about when a detach is
  // reported.
  sessions_[sessionId] = targetId;
}

void DevToolsConnection::Unwatch(const std::string& targetId) {
  std::lock_guard lock(mutex_);
  targets_.erase(targetId);
  // Several sessions may lead to one target, so all values are searched. An event whose listener
  // was already looked up can still be delivered after this.
  std::erase_if(sessions_, [&](const auto& entry) { return entry.second == targetId; });
}

void DevToolsConnection::TellPlaced() {
  std::vector<std::shared_ptr<TargetListener>> listeners;
  {
    // Strong references are gathered first, so a listener that changes targets_ from OnPlaced does
    // not disturb the loop.
    std::lock_guard lock(mutex_);
    for (const auto& [targetId, weak] : targets_) {
      if (auto listener = weak.lock()) listeners.push_back(std::move(listener));
    }
  }
  for (const auto& listener : listeners) listener->OnPlaced();
}

void DevToolsConnection::OnMessage(const std::string& text) {
  const json message = json::parse(text, nullptr, false);
  // Parsing without exceptions marks bad text as discarded; a throw here would leave the callback
  // on the reader thread.
  if (message.is_discarded() || !message.is_object()) return;
  // An integer id marks an answer even when a sessionId is present, so this test comes before the
  // one for session events.
  if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    OnAnswer(id->get<std::int64_t>(), message);
    return;
  }
  const std::string method = message.value("method", std::string());
  const json params = message.value("params", json::object());
  const std::string sessionId = message.value("sessionId", std::string());
  if (!sessionId.empty()) {
    OnSessionEvent(sessionId, method, params);
    return;
  }
  // A session that a tool on the same pipe (the relay) attached and detached says nothing
  // about the target's life.
  if (method == "Target.detachedFromTarget" &&
      !OwnSession(params.value("sessionId", std::string()))) {
    return;
  }
  if (method == "Target.targetCreated" && windows_) {
    const auto& info = params.value("targetInfo", json::object());
    const std::string targetId = info.value("targetId", "");
    // A window that a phone's web view never shows, and that the app would never close: it
    // goes at once, and the person stays in the app's window.
    const std::string url = info.value("url", "");
    if (windows_->OnTargetCreated(targetId, info.value("openerId", ""), info.value("type", ""),
                                  url)) {
      log_.Info("A window the app did not open was closed: " + LogValue(url));
      Send("Target.closeTarget", json{{"targetId", targetId}}, {}, {});
    }
  }
  for (const auto& [name, reason] : kTargetGoneEvents) {
    if (method == name) OnTargetGone(params.value("targetId", std::string()), reason);
  }
}

bool DevToolsConnection::OwnSession(const std::string& sessionId) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(sessionId);
}

void DevToolsConnection::OnAnswer(std::int64_t id, const json& message) {
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(id);
    // Nobody waits for this id: its command was sent without a reply.
    if (it == pending_.end()) return;
    reply = std::move(it->second);
    pending_.erase(it);
  }
  if (const auto result = message.find("result"); result != message.end()) {
    reply(&*result, {});
  } else {
    const auto& error = message.value("error", json::object());
    // An answer with neither result nor error also fails, with the default text.
    reply(nullptr, error.value("message", std::string("The command failed")));
  }
}

void DevToolsConnection::OnSessionEvent(const std::string& sessionId, const std::string& method,
                                        const json& params) {
  std::shared_ptr<TargetListener> listener;
  {
    std::lock_guard lock(mutex_);
    const auto session = sessions_.find(sessionId);
    // Sessions not registered here, such as a relay tool's, stop at this point, and their dialogs
    // get no answer from this code.
    if (session == sessions_.end()) return;
    const auto target = targets_.find(session->second);
    if (target != targets_.end()) listener = target->second.lock();
  }
  // Depends on the session alone, so a dialog is answered even when the listener has expired.
  if (headless_ && method == "Page.javascriptDialogOpening") AnswerDialog(sessionId, params);
  if (listener) listener->OnEvent(method, params);
}

// Headless, no one sees a page's alert, confirm or prompt, and the page would wait for its
// answer for ever: it is answered as Return would answer it. With a display the person does.
void DevToolsConnection::AnswerDialog(const std::string& sessionId, const json& params) {
  const std::string type = params.value("type", std::string("dialog"));
  log_.Warning("A page's " + LogValue(type, 32) + " was answered OK, as no one sees it headless: " +
               LogValue(params.value("message", std::string())));
  json answer{{"accept", true}};
  // A prompt with the default "10" is answered "10"; an alert or a confirm gets only the accept
  // flag.
  if (type == "prompt") answer["promptText"] = params.value("defaultPrompt", std::string());
  Send("Page.handleJavaScriptDialog", std::move(answer), sessionId, {});
}

void DevToolsConnection::OnTargetGone(const std::string& targetId, GoneReason reason) {
  std::shared_ptr<TargetListener> listener;
  {
    std::lock_guard lock(mutex_);
    // A page that closes with the browser was not closed by anyone.
    if (closing_) reason = GoneReason::BrowserExited;
    const auto target = targets_.find(targetId);
    // The first event removes the target, so a targetDestroyed after a detachedFromTarget ends
    // here and the listener hears OnGone once.
    if (target == targets_.end()) return;
    listener = target->second.lock();
    targets_.erase(target);
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second == targetId; });
  }
  if (listener) listener->OnGone(targetId, reason);
}

void DevToolsConnection::OnClosed() {
  std::map<std::int64_t, Reply> pending;
  std::map<std::string, std::weak_ptr<TargetListener>> targets;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Swapped into locals so that the callbacks run unlocked. Targets that ended earlier are no
    // longer in the map and are not told twice.
    pending.swap(pending_);
    targets.swap(targets_);
    sessions_.clear();
  }
  for (auto& [id, reply] : pending) reply(nullptr, "The browser exited");
  if (windows_) windows_->OnClosed();
  for (auto& [targetId, weak] : targets) {
    if (auto listener = weak.lock()) listener->OnGone(targetId, GoneReason::BrowserExited);
  }
}

}  // namespace quillfen::backends
