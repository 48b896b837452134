#include "backends/chromium/chromium_web_view.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "backends/chromium/chromium_process.h"
#include "backends/chromium/pkce.h"
#include "backends/chromium/token_exchange.h"
#include "backends/chromium/url_encoding.h"

namespace quillfen::backends {
namespace {

using json = nlohmann::json;

enum class GoneReason { TargetClosed, TargetCrashed, BrowserExited };

// Told about one page target. Runs on the connection's reader thread; must not wait for
// an answer there (Connection::Call), only send.
class TargetListener {
 public:
  virtual ~TargetListener() = default;
  virtual void OnEvent(const std::string& method, const json& params) = 0;
  virtual void OnGone(const std::string& targetId, GoneReason reason) = 0;
};

// The DevTools protocol over one browser process: ids correlate commands with answers,
// events are routed to the listener of their session's target.
class Connection {
 public:
  // Called on the reader thread with the result, or with nullptr and the error's text.
  using Reply = std::function<void(const json* result, const std::string& error)>;

  Connection(const std::string& executable, const ChromiumLaunch& launch,
             const std::string& stderrPath)
      : headless_(launch.headless), popupsAllowed_(launch.popupsAllowed) {
    process_ = std::make_unique<ChromiumProcess>(
        executable, ChromiumArguments(launch), stderrPath,
        [this](std::string message) { OnMessage(message); }, [this] { OnClosed(); });
  }

  ~Connection() { Shutdown(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Main thread. Closes the browser and joins the reader: nothing is called back after it.
  void Shutdown() {
    if (!process_) return;
    if (Alive()) Send("Browser.close", json::object(), {}, {});
    process_->Stop();
    std::lock_guard lock(mutex_);
    closed_ = true;  // Send no longer reaches for the process
  }

  bool Alive() const {
    std::lock_guard lock(mutex_);
    return !closed_;
  }
  bool Headless() const { return headless_; }
  bool PopupsAllowed() const { return popupsAllowed_; }

  // Any thread. False when the browser is gone; the reply is then never called.
  bool Send(const std::string& method, json params, const std::string& sessionId, Reply reply) {
    json message{{"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      const std::int64_t id = nextId_++;
      message["id"] = id;
      if (reply) pending_.emplace(id, std::move(reply));
    }
    // A failed write means the browser has gone; the reader then fails every pending reply.
    process_->Send(message.dump());
    return true;
  }

  // Waits for the answer; throws std::runtime_error on an error, a timeout or a closed
  // browser. Never on the reader thread.
  json Call(const std::string& method, json params, const std::string& sessionId,
            std::chrono::milliseconds timeout) {
    struct Waiter {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<json> result;
      std::optional<std::string> error;
    };
    auto waiter = std::make_shared<Waiter>();
    const bool sent = Send(method, std::move(params), sessionId,
                           [waiter](const json* result, const std::string& error) {
                             {
                               std::lock_guard lock(waiter->mutex);
                               if (result) {
                                 waiter->result = *result;
                               } else {
                                 waiter->error = error;
                               }
                             }
                             waiter->done.notify_all();
                           });
    if (!sent) throw std::runtime_error("The browser is not running");
    std::unique_lock lock(waiter->mutex);
    if (!waiter->done.wait_for(lock, timeout, [&] { return waiter->result || waiter->error; })) {
      throw std::runtime_error("The browser did not answer " + method + " in time");
    }
    if (waiter->error) throw std::runtime_error(*waiter->error);
    return std::move(*waiter->result);
  }

  void Watch(const std::string& targetId, std::weak_ptr<TargetListener> listener) {
    std::lock_guard lock(mutex_);
    targets_[targetId] = std::move(listener);
  }
  void WatchSession(const std::string& sessionId, const std::string& targetId) {
    std::lock_guard lock(mutex_);
    sessions_[sessionId] = targetId;
  }
  void Unwatch(const std::string& targetId) {
    std::lock_guard lock(mutex_);
    targets_.erase(targetId);
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second == targetId; });
  }

 private:
  void OnMessage(const std::string& text) {
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return;
    if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        const auto it = pending_.find(id->get<std::int64_t>());
        if (it == pending_.end()) return;
        reply = std::move(it->second);
        pending_.erase(it);
      }
      if (const auto result = message.find("result"); result != message.end()) {
        reply(&*result, {});
      } else {
        const auto& error = message.value("error", json::object());
        reply(nullptr, error.value("message", std::string("The command failed")));
      }
      return;
    }
    const std::string method = message.value("method", std::string());
    const json params = message.value("params", json::object());
    const std::string sessionId = message.value("sessionId", std::string());
    if (!sessionId.empty()) {
      std::shared_ptr<TargetListener> listener;
      {
        std::lock_guard lock(mutex_);
        const auto session = sessions_.find(sessionId);
        if (session == sessions_.end()) return;
        const auto target = targets_.find(session->second);
        if (target != targets_.end()) listener = target->second.lock();
      }
      if (listener) listener->OnEvent(method, params);
      return;
    }
    if (method == "Target.targetDestroyed" || method == "Target.detachedFromTarget" ||
        method == "Target.targetCrashed") {
      const std::string targetId = params.value("targetId", std::string());
      std::shared_ptr<TargetListener> listener;
      {
        std::lock_guard lock(mutex_);
        const auto target = targets_.find(targetId);
        if (target == targets_.end()) return;
        listener = target->second.lock();
        targets_.erase(target);
        std::erase_if(sessions_, [&](const auto& entry) { return entry.second == targetId; });
      }
      if (listener) {
        listener->OnGone(targetId, method == "Target.targetCrashed" ? GoneReason::TargetCrashed
                                                                    : GoneReason::TargetClosed);
      }
    }
  }

  void OnClosed() {
    std::map<std::int64_t, Reply> pending;
    std::map<std::string, std::weak_ptr<TargetListener>> targets;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      pending.swap(pending_);
      targets.swap(targets_);
      sessions_.clear();
    }
    for (auto& [id, reply] : pending) reply(nullptr, "The browser exited");
    for (auto& [targetId, weak] : targets) {
      if (auto listener = weak.lock()) listener->OnGone(targetId, GoneReason::BrowserExited);
    }
  }

  const bool headless_;
  const bool popupsAllowed_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, Reply> pending_;
  std::map<std::string, std::weak_ptr<TargetListener>> targets_;
  std::map<std::string, std::string> sessions_;  // session -> target
  std::unique_ptr<ChromiumProcess> process_;     // last: its reader calls into the members above
};

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

// Creates a page target and attaches to it with a flat session; `ready` gets the target's
// and the session's id, or an error text. Runs `ready` on the reader thread.
void OpenPageTarget(const std::shared_ptr<Connection>& connection,
                    std::weak_ptr<TargetListener> listener,
                    std::function<void(const std::string& targetId, const std::string& sessionId,
                                       const std::string& error)>
                        ready) {
  std::weak_ptr<Connection> weakConnection = connection;
  connection->Send(
      "Target.createTarget", json{{"url", "about:blank"}, {"newWindow", !connection->Headless()}},
      {}, [weakConnection, listener, ready](const json* result, const std::string& error) {
        auto connection = weakConnection.lock();
        if (!result || !connection) return ready({}, {}, result ? "The browser exited" : error);
        const std::string targetId = result->value("targetId", std::string());
        connection->Watch(targetId, listener);
        connection->Send(
            "Target.attachToTarget", json{{"targetId", targetId}, {"flatten", true}}, {},
            [weakConnection, targetId, ready](const json* result, const std::string& error) {
              auto connection = weakConnection.lock();
              if (!result || !connection)
                return ready(targetId, {}, result ? "The browser exited" : error);
              const std::string sessionId = result->value("sessionId", std::string());
              connection->WatchSession(sessionId, targetId);
              ready(targetId, sessionId, {});
            });
      });
}

void CloseTarget(const std::shared_ptr<Connection>& connection, const std::string& targetId) {
  if (!connection || targetId.empty()) return;
  connection->Unwatch(targetId);
  connection->Send("Target.closeTarget", json{{"targetId", targetId}}, {}, {});
}

// A page's window.close() only works in Chromium for windows opened by script; a web view
// takes it as the page's request to close, as an embedded view does, and reports it.
constexpr const char* kCloseBinding = "__quillfenRequestClose";

void InterceptWindowClose(Connection& connection, const std::string& sessionId) {
  connection.Send("Runtime.addBinding", json{{"name", kCloseBinding}}, sessionId, {});
  connection.Send(
      "Page.addScriptToEvaluateOnNewDocument",
      json{{"source", std::string("window.close = function () { ") + kCloseBinding + "(''); };"}},
      sessionId, {});
  connection.Send("Runtime.enable", json::object(), sessionId, {});
}

bool IsCloseRequest(const std::string& method, const json& params) {
  return method == "Runtime.bindingCalled" && params.value("name", "") == kCloseBinding;
}

bool IsAbort(const std::string& errorText) { return errorText == "net::ERR_ABORTED"; }

WebViewEvent Event(WebViewEvent::Kind kind, std::string url, int statusCode = 0,
                   std::string error = {}) {
  WebViewEvent event;
  event.kind = kind;
  event.url = std::move(url);
  event.statusCode = statusCode;
  event.error = std::move(error);
  return event;
}

}  // namespace

std::vector<std::string> ChromiumArguments(const ChromiumLaunch& launch) {
  std::vector<std::string> arguments{
      "--remote-debugging-pipe",
      "--user-data-dir=" + launch.userDataDir,
      "--no-first-run",
      "--no-default-browser-check",
      // The machines this runs on may have no network beyond loopback; the browser's own
      // background traffic would only fail, many times at every start.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // One renderer per page, as an app's embedded web view has. With a process per site,
      // the first navigation of a new page target can swap renderers while the page's
      // set-up (window-close interception, new-document scripts) is still on its way, and
      // the sign-in page then runs without it. The pages shown are the app's own game and
      // the account service's sign-in page.
      "--disable-site-isolation-trials",
      "--disable-features=site-per-process,IsolateOrigins",
      "--disable-quic",
      "--disable-gpu",
      "--disable-dev-shm-usage",
      "--password-store=basic",
  };
  if (launch.headless) arguments.emplace_back("--headless");
  if (launch.popupsAllowed) arguments.emplace_back("--disable-popup-blocking");
  // Chromium refuses to start as root with its sandbox; only then is it turned off.
  if (launch.asRoot) arguments.emplace_back("--no-sandbox");
  arguments.insert(arguments.end(), launch.extraArguments.begin(), launch.extraArguments.end());
  arguments.emplace_back("about:blank");
  return arguments;
}

struct ChromiumWebViewPlatform::Core {
  Core(ChromiumOptions o, Log& l) : options(std::move(o)), log(l) {}

  ~Core() { Stop(); }

  // The running browser, started (or restarted for a changed popup setting while no page is
  // open) when needed. Throws std::runtime_error.
  std::shared_ptr<Connection> Acquire() {
    std::lock_guard lock(mutex);
    if (connection && connection->Alive() &&
        (connection->PopupsAllowed() == popupsAllowed || pagesInUse > 0)) {
      return connection;
    }
    StopLocked();
    const auto executable = FindChromium(options.executable);
    if (!executable) {
      throw std::runtime_error(options.executable.empty()
                                   ? "Chromium was not found on PATH"
                                   : "Chromium was not found at " + options.executable);
    }
    ChromiumLaunch launch;
    launch.headless = options.headless == HeadlessMode::Yes ||
                      (options.headless == HeadlessMode::Auto && !HasDisplay());
    launch.popupsAllowed = popupsAllowed;
    launch.asRoot = geteuid() == 0;
    launch.extraArguments = options.extraArguments;
    launch.userDataDir = options.userDataDir;
    if (launch.userDataDir.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "quillfen-chromium-XXXXXX").string();
      if (!mkdtemp(pattern.data()))
        throw std::runtime_error("Cannot create a profile folder for Chromium");
      temporaryProfile = pattern;
      launch.userDataDir = pattern;
    }
    connection = std::make_shared<Connection>(*executable, launch, options.stderrPath);
    connection->Send("Target.setDiscoverTargets", json{{"discover", true}}, {}, {});
    return connection;
  }

  void Stop() {
    std::lock_guard lock(mutex);
    StopLocked();
  }

  void StopLocked() {
    if (connection) {
      connection->Shutdown();
      connection.reset();
    }
    if (!temporaryProfile.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(temporaryProfile, ignored);
      temporaryProfile.clear();
    }
  }

  const ChromiumOptions options;
  Log& log;
  std::mutex mutex;
  std::shared_ptr<Connection> connection;
  std::string temporaryProfile;
  bool popupsAllowed = false;
  int pagesInUse = 0;  // handles whose page is (or was) open on the current browser
};

namespace {

using Core = ChromiumWebViewPlatform::Core;

// A handle's claim on the browser: while held, the browser is not restarted under it.
class PageUse {
 public:
  explicit PageUse(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~PageUse() { Release(); }
  PageUse(const PageUse&) = delete;
  PageUse& operator=(const PageUse&) = delete;
  void Claim() {
    if (claimed_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->pagesInUse;
    claimed_ = true;
  }
  void Release() {
    if (!claimed_) return;
    std::lock_guard lock(core_->mutex);
    --core_->pagesInUse;
    claimed_ = false;
  }
  Core& core() { return *core_; }

 private:
  std::shared_ptr<Core> core_;
  bool claimed_ = false;
};

// The page of one web view, as the reader thread sees it and the main thread drives it.
// The view keeps what it was asked for (address, frame, shown) so that a page that has to be
// opened again is restored.
class ViewPage : public TargetListener, public std::enable_shared_from_this<ViewPage> {
 public:
  void Open(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    const int generation = ++generation_;
    phase_ = Phase::Opening;
    connection_ = connection;
    headless_ = connection->Headless();
    targetId_.clear();
    sessionId_.clear();
    documents_.clear();
    failed_.clear();
    committedUrl_.clear();
    firstNavigation_ = true;
    pageEnabled_ = false;
    OpenPageTarget(
        connection, weak_from_this(),
        [self = weak_from_this(), generation](
            const std::string& targetId, const std::string& sessionId, const std::string& error) {
          if (auto page = self.lock()) page->OnOpened(generation, targetId, sessionId, error);
        });
  }

  void Close() {
    std::shared_ptr<Connection> connection;
    std::string targetId;
    {
      std::lock_guard lock(mutex_);
      ++generation_;
      phase_ = Phase::Closed;
      connection = connection_.lock();
      targetId.swap(targetId_);
      sessionId_.clear();
    }
    CloseTarget(connection, targetId);
  }

  bool IsClosed() {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::Closed;
  }

  // Main thread: a page whose browser went away before it was watched is closed too.
  void CheckBrowser() {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Closed) return;
    const auto connection = connection_.lock();
    if (connection && connection->Alive()) return;
    phase_ = Phase::Closed;
    targetId_.clear();
    events_.push_back(Event(WebViewEvent::Kind::CloseRequested, url_));
  }

  void SetUrl(const std::string& url) {
    std::lock_guard lock(mutex_);
    url_ = url;
    if (phase_ == Phase::Ready && pageEnabled_) NavigateLocked();
  }

  void SetFrame(ScreenRect frame) {
    std::lock_guard lock(mutex_);
    frame_ = frame;
    if (phase_ == Phase::Ready) ApplyFrameLocked();
  }

  void SetShown(bool shown) {
    std::lock_guard lock(mutex_);
    shown_ = shown;
    if (phase_ == Phase::Ready) ApplyWindowLocked();
  }

  std::vector<WebViewEvent> TakeEvents() {
    std::lock_guard lock(mutex_);
    std::vector<WebViewEvent> events;
    events.swap(events_);
    return events;
  }

  void OnEvent(const std::string& method, const json& params) override {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Ready) return;
    if (IsCloseRequest(method, params)) {
      events_.push_back(Event(WebViewEvent::Kind::CloseRequested, url_));
    } else if (method == "Network.requestWillBeSent") {
      if (params.value("type", "") != "Document" || params.value("frameId", "") != targetId_)
        return;
      const auto& request = params.value("request", json::object());
      const std::string url = request.value("url", "") + request.value("urlFragment", "");
      const std::string requestId = params.value("requestId", "");
      const bool redirected = params.contains("redirectResponse");
      documents_[requestId] = url;
      if (!redirected) {
        status_ = 0;
        events_.push_back(Event(WebViewEvent::Kind::PageStarted, url));
      }
    } else if (method == "Network.responseReceived") {
      if (documents_.contains(params.value("requestId", ""))) {
        status_ = params.value("response", json::object()).value("status", 0);
      }
    } else if (method == "Network.loadingFailed") {
      const auto document = documents_.find(params.value("requestId", ""));
      const std::string errorText = params.value("errorText", "");
      if (document == documents_.end() || params.value("canceled", false) || IsAbort(errorText))
        return;
      if (failed_.insert(document->first).second) {
        events_.push_back(Event(WebViewEvent::Kind::PageFailed, document->second, 0, errorText));
      }
    } else if (method == "Page.frameNavigated") {
      const auto& frame = params.value("frame", json::object());
      if (!frame.contains("parentId"))
        committedUrl_ = frame.value("url", "") + frame.value("urlFragment", "");
    } else if (method == "Page.loadEventFired") {
      // The error page of a failed load is not a finished page: its failure was reported.
      if (committedUrl_.empty() || committedUrl_ == "about:blank" ||
          committedUrl_.starts_with("chrome-error:"))
        return;
      events_.push_back(Event(WebViewEvent::Kind::PageFinished, committedUrl_, status_));
    }
  }

  void OnGone(const std::string& targetId, GoneReason reason) override {
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard lock(mutex_);
      if (phase_ == Phase::Closed || targetId != targetId_) return;
      ++generation_;
      phase_ = Phase::Closed;
      targetId_.clear();
      sessionId_.clear();
      events_.push_back(Event(WebViewEvent::Kind::CloseRequested, url_));
      if (reason == GoneReason::TargetCrashed) connection = connection_.lock();
    }
    // A crashed page is still a target; it is replaced by a new one when the view reopens.
    CloseTarget(connection, targetId);
  }

 private:
  enum class Phase { Closed, Opening, Ready };

  void OnOpened(int generation, const std::string& targetId, const std::string& sessionId,
                const std::string& error) {
    std::lock_guard lock(mutex_);
    auto connection = connection_.lock();
    if (generation != generation_ || phase_ != Phase::Opening) {
      CloseTarget(connection, targetId);
      return;
    }
    if (!error.empty() || !connection) {
      phase_ = Phase::Closed;
      CloseTarget(connection, targetId);
      events_.push_back(Event(WebViewEvent::Kind::PageFailed, url_, 0, error));
      return;
    }
    targetId_ = targetId;
    sessionId_ = sessionId;
    phase_ = Phase::Ready;
    connection->Send("Network.enable", json::object(), sessionId_, {});
    InterceptWindowClose(*connection, sessionId_);
    ApplyFrameLocked();
    ApplyWindowLocked();
    // The first navigation moves the page to another renderer; one begun before the page
    // agent is on can lose its load event.
    connection->Send("Page.enable", json::object(), sessionId_,
                     [self = weak_from_this(), generation](const json*, const std::string&) {
                       if (auto page = self.lock()) page->OnPageEnabled(generation);
                     });
  }

  void OnPageEnabled(int generation) {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || phase_ != Phase::Ready) return;
    pageEnabled_ = true;
    if (!url_.empty()) NavigateLocked();
  }

  void NavigateLocked() {
    auto connection = connection_.lock();
    if (!connection) return;
    connection->Send("Page.navigate", json{{"url", url_}}, sessionId_,
                     [self = weak_from_this(), generation = generation_, url = url_](
                         const json* result, const std::string& error) {
                       if (auto page = self.lock())
                         page->OnNavigated(generation, url, result, error);
                     });
  }

  void OnNavigated(int generation, const std::string& url, const json* result,
                   const std::string& error) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    if (!result) {
      events_.push_back(Event(WebViewEvent::Kind::PageFailed, url, 0, error));
      return;
    }
    const std::string errorText = result->value("errorText", "");
    // A new tab's own start on about:blank can still commit after the first navigation has
    // begun and cancel it; that navigation is made again, once.
    if (IsAbort(errorText) && firstNavigation_ && url == url_) {
      firstNavigation_ = false;
      NavigateLocked();
      return;
    }
    firstNavigation_ = false;
    if (errorText.empty() || IsAbort(errorText)) return;
    // The loader id is the document request's id: whichever of this answer and the
    // request's loadingFailed comes first reports the failure.
    if (failed_.insert(result->value("loaderId", url)).second) {
      events_.push_back(Event(WebViewEvent::Kind::PageFailed, url, 0, errorText));
    }
  }

  // Headless, the page's viewport is the frame; with a display, the window is.
  void ApplyFrameLocked() {
    auto connection = connection_.lock();
    if (!connection || !frame_ || frame_->width <= 0 || frame_->height <= 0) return;
    if (headless_) {
      connection->Send("Emulation.setDeviceMetricsOverride",
                       json{{"width", frame_->width},
                            {"height", frame_->height},
                            {"deviceScaleFactor", 1},
                            {"mobile", false}},
                       sessionId_, {});
    } else if (shown_) {
      ApplyWindowLocked();
    }
  }

  // Only a browser window can be shown and hidden; headless there is none, and the state is
  // just kept for when the page is reopened.
  void ApplyWindowLocked() {
    auto connection = connection_.lock();
    if (!connection || headless_) return;
    const bool shown = shown_;
    const auto frame = frame_;
    std::weak_ptr<Connection> weakConnection = connection;
    connection->Send("Browser.getWindowForTarget", json{{"targetId", targetId_}}, {},
                     [weakConnection, shown, frame](const json* result, const std::string&) {
                       auto connection = weakConnection.lock();
                       if (!result || !connection) return;
                       const auto windowId = result->value("windowId", 0);
                       connection->Send(
                           "Browser.setWindowBounds",
                           json{{"windowId", windowId},
                                {"bounds", {{"windowState", shown ? "normal" : "minimized"}}}},
                           {}, {});
                       if (!shown || !frame || frame->width <= 0 || frame->height <= 0) return;
                       connection->Send("Browser.setWindowBounds",
                                        json{{"windowId", windowId},
                                             {"bounds",
                                              {{"left", frame->x},
                                               {"top", frame->y},
                                               {"width", frame->width},
                                               {"height", frame->height}}}},
                                        {}, {});
                     });
  }

  std::mutex mutex_;
  Phase phase_ = Phase::Closed;
  int generation_ = 0;
  std::weak_ptr<Connection> connection_;
  bool headless_ = true;
  std::string targetId_;
  std::string sessionId_;
  std::string url_;
  std::optional<ScreenRect> frame_;
  bool shown_ = false;
  std::vector<WebViewEvent> events_;
  std::map<std::string, std::string> documents_;  // main-frame document requests -> URL
  std::set<std::string> failed_;                  // requests whose failure was reported
  int status_ = 0;
  std::string committedUrl_;
  bool firstNavigation_ = false;
  bool pageEnabled_ = false;
};

// A close of the page (the member closed its window, or it crashed) is reported as
// CloseRequested. The view's should-close handlers answer in the same frame: if they let it
// close, the component hides the view and the page stays closed until the next Show or
// Load; if not, the page is opened again at the next poll with the last address.
class ChromiumWebView : public WebView {
 public:
  explicit ChromiumWebView(std::shared_ptr<Core> core)
      : use_(std::move(core)), page_(std::make_shared<ViewPage>()) {}
  ~ChromiumWebView() override { page_->Close(); }

  // Nothing here has a per-page equivalent in desktop Chromium, so the settings are kept
  // only: a top-level file:// address always loads; file access from file pages would need
  // the browser-wide --allow-file-access-from-files, which is not turned on for one view;
  // cookies follow the profile's policy; Chromium draws its own loading indicator; and
  // windows opened by script follow the platform-wide popup setting.
  void ApplySettings(const WebViewSettings& settings) override { settings_ = settings; }

  void SetFrame(ScreenRect frame) override { page_->SetFrame(frame); }

  void Load(const std::string& url, ShouldEncode encode) override {
    page_->SetUrl(encode == ShouldEncode::Yes ? EncodeUrl(url) : url);
    EnsureOpen();
  }

  void Show() override {
    reopenPending_ = false;
    page_->SetShown(true);
    EnsureOpen();
  }

  void Hide() override {
    reopenPending_ = false;
    page_->SetShown(false);
  }

  std::vector<WebViewEvent> TakeEvents() override {
    if (reopenPending_) {
      reopenPending_ = false;
      if (page_->IsClosed()) EnsureOpen();
    }
    page_->CheckBrowser();
    auto events = page_->TakeEvents();
    for (const auto& event : events) {
      if (event.kind == WebViewEvent::Kind::CloseRequested) reopenPending_ = true;
    }
    return events;
  }

 private:
  void EnsureOpen() {
    if (!page_->IsClosed()) return;
    auto connection = use_.core().Acquire();
    use_.Claim();
    page_->Open(connection);
  }

  PageUse use_;
  std::shared_ptr<ViewPage> page_;
  WebViewSettings settings_;
  bool reopenPending_ = false;
};

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

OAuthFlowOutcome ErrorOutcome(std::int64_t code, std::string message) {
  OAuthFlowOutcome outcome;
  outcome.errorCode = code;
  outcome.errorMessage = std::move(message);
  return outcome;
}

struct FlowSecrets {
  std::string state;     // empty when the flow does not use one
  std::string verifier;  // empty without PKCE
  std::string authorizationUrl;
};

FlowSecrets PrepareFlow(const OAuthFlowSettings& settings) {
  FlowSecrets secrets;
  QueryMembers query{{"response_type", settings.responseType},
                     {"client_id", settings.clientId},
                     {"redirect_uri", settings.redirectUri}};
  if (!settings.scope.empty()) query.emplace_back("scope", settings.scope);
  if (settings.useState) {
    secrets.state = RandomUrlSafeToken(32);
    query.emplace_back("state", secrets.state);
  }
  if (settings.useCodeChallenge) {
    secrets.verifier = RandomUrlSafeToken(32);
    query.emplace_back("code_challenge", CodeChallengeS256(secrets.verifier));
    query.emplace_back("code_challenge_method", "S256");
  }
  if (!settings.prompt.empty()) query.emplace_back("prompt", settings.prompt);
  const auto& endpoint = settings.authorizationEndpoint;
  const char joiner = endpoint.find('?') == std::string::npos ? '?' : '&';
  secrets.authorizationUrl = endpoint + joiner + EncodeQuery(query);
  return secrets;
}

// One authorisation-code flow: its page, the redirect caught before it loads, the code
// exchanged on a worker thread. The code, the state and the tokens are never logged.
class FlowPage : public TargetListener, public std::enable_shared_from_this<FlowPage> {
 public:
  FlowPage(OAuthFlowSettings settings, FlowSecrets secrets)
      : settings_(std::move(settings)), secrets_(std::move(secrets)) {}

  void Fail(OAuthFlowOutcome outcome) {
    std::lock_guard lock(mutex_);
    FinishLocked(std::move(outcome));
  }

  void Open(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    connection_ = connection;
    headless_ = connection->Headless();
    OpenPageTarget(
        connection, weak_from_this(),
        [self = weak_from_this()](const std::string& targetId, const std::string& sessionId,
                                  const std::string& error) {
          if (auto flow = self.lock()) flow->OnOpened(targetId, sessionId, error);
        });
  }

  // Main thread, once: ends the flow and waits for the exchange, which stops early.
  void Cancel() {
    std::thread exchange;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      CloseLocked();
      exchange.swap(exchange_);
    }
    if (exchange.joinable()) exchange.join();
  }

  std::optional<OAuthFlowOutcome> Poll() {
    std::lock_guard lock(mutex_);
    if (!outcome_ && !captured_) {
      const auto connection = connection_.lock();
      if (!connection || !connection->Alive()) FinishLocked(BrowserExited());
    }
    if (!outcome_ || delivered_) return std::nullopt;
    delivered_ = true;
    return outcome_;
  }

  void OnEvent(const std::string& method, const json& params) override {
    std::lock_guard lock(mutex_);
    auto connection = connection_.lock();
    if (!connection) return;
    if (method == "Fetch.requestPaused") {
      const std::string requestId = params.value("requestId", "");
      const std::string url = params.value("request", json::object()).value("url", "");
      if (!params.contains("responseStatusCode") && !params.contains("responseErrorReason")) {
        if (IsRedirect(url)) {
          CaptureLocked(url);
          connection->Send("Fetch.failRequest",
                           json{{"requestId", requestId}, {"errorReason", "Aborted"}}, sessionId_,
                           {});
        } else {
          connection->Send("Fetch.continueRequest", json{{"requestId", requestId}}, sessionId_, {});
        }
        return;
      }
      const int status = params.value("responseStatusCode", 0);
      std::string location;
      for (const auto& header : params.value("responseHeaders", json::array())) {
        const std::string name = header.value("name", "");
        if (name.size() == 8 && StartsWithIgnoringCase(name, "location")) {
          location = header.value("value", "");
        }
      }
      // A redirect to the app's own scheme would not load; it is caught on its way in.
      if (status >= 300 && status < 400 && IsRedirect(location)) {
        CaptureLocked(location);
        connection->Send("Fetch.failRequest",
                         json{{"requestId", requestId}, {"errorReason", "Aborted"}}, sessionId_,
                         {});
      } else if (params.contains("responseErrorReason")) {
        connection->Send("Fetch.continueRequest", json{{"requestId", requestId}}, sessionId_, {});
      } else {
        connection->Send("Fetch.continueResponse", json{{"requestId", requestId}}, sessionId_, {});
      }
    } else if (method == "Page.frameRequestedNavigation" ||
               method == "Page.frameStartedNavigating") {
      // A script's navigation to the app's scheme shows up as one or the other, depending
      // on how far the renderer got before the browser took it over.
      const std::string url = params.value("url", "");
      if (IsRedirect(url)) CaptureLocked(url);
    } else if (IsCloseRequest(method, params) && !captured_) {
      FinishLocked(ErrorOutcome(kOAuthUserCancelled, "User cancelled"));
    }
  }

  void OnGone(const std::string& targetId, GoneReason reason) override {
    std::lock_guard lock(mutex_);
    if (closing_ || captured_ || targetId != targetId_) return;
    targetId_.clear();
    switch (reason) {
      case GoneReason::TargetClosed:
        FinishLocked(ErrorOutcome(kOAuthUserCancelled, "User cancelled"));
        break;
      case GoneReason::TargetCrashed:
        FinishLocked(ErrorOutcome(kOAuthFlowFailed, "The sign-in page crashed"));
        break;
      case GoneReason::BrowserExited:
        FinishLocked(BrowserExited());
        break;
    }
  }

 private:
  // With a display the member can close the browser, which is a cancellation; headless
  // nobody can, so an exit there is a failure.
  OAuthFlowOutcome BrowserExited() const {
    return headless_ ? ErrorOutcome(kOAuthFlowFailed, "The browser exited")
                     : ErrorOutcome(kOAuthUserCancelled, "User cancelled");
  }

  bool IsRedirect(std::string_view url) const {
    const std::string& redirect = settings_.redirectUri;
    if (!StartsWithIgnoringCase(url, redirect)) return false;
    if (url.size() == redirect.size()) return true;
    const char next = url[redirect.size()];
    return next == '?' || next == '#' || next == '/' || redirect.ends_with('/');
  }

  void OnOpened(const std::string& targetId, const std::string& sessionId,
                const std::string& error) {
    std::lock_guard lock(mutex_);
    auto connection = connection_.lock();
    if (closing_ || outcome_ || !connection) {
      CloseTarget(connection, targetId);
      return;
    }
    if (!error.empty()) {
      CloseTarget(connection, targetId);
      FinishLocked(
          ErrorOutcome(kOAuthFlowFailed, "The sign-in page could not be opened: " + error));
      return;
    }
    targetId_ = targetId;
    sessionId_ = sessionId;
    const json patterns = json::array({json{{"urlPattern", "*"}, {"requestStage", "Request"}},
                                       json{{"urlPattern", "*"}, {"requestStage", "Response"}}});
    connection->Send("Page.enable", json::object(), sessionId_, {});
    InterceptWindowClose(*connection, sessionId_);
    // Navigate only once interception is on, or the redirect could slip past it.
    connection->Send("Fetch.enable", json{{"patterns", patterns}}, sessionId_,
                     [self = weak_from_this()](const json* result, const std::string& error) {
                       if (auto flow = self.lock()) flow->OnIntercepting(result != nullptr, error);
                     });
  }

  void OnIntercepting(bool ok, const std::string& error) {
    std::lock_guard lock(mutex_);
    auto connection = connection_.lock();
    if (closing_ || outcome_ || !connection) return;
    if (!ok) {
      FinishLocked(
          ErrorOutcome(kOAuthFlowFailed, "The sign-in page could not be opened: " + error));
      return;
    }
    NavigateLocked(*connection);
  }

  void NavigateLocked(Connection& connection) {
    connection.Send("Page.navigate", json{{"url", secrets_.authorizationUrl}}, sessionId_,
                    [self = weak_from_this()](const json* result, const std::string& error) {
                      if (auto flow = self.lock()) flow->OnNavigated(result, error);
                    });
  }

  void OnNavigated(const json* result, const std::string& error) {
    std::lock_guard lock(mutex_);
    if (closing_ || captured_ || outcome_) return;
    const std::string errorText = result ? result->value("errorText", "") : error;
    // As for a web view: the new tab's own start on about:blank can cancel the first
    // navigation, which would leave the flow waiting for a page that never comes.
    if (IsAbort(errorText) && !navigationRetried_) {
      navigationRetried_ = true;
      if (auto connection = connection_.lock()) NavigateLocked(*connection);
      return;
    }
    if (errorText.empty() || IsAbort(errorText)) return;
    FinishLocked(
        ErrorOutcome(kOAuthFlowFailed, "The sign-in page could not be opened: " + errorText));
  }

  void CaptureLocked(std::string_view url) {
    if (captured_ || outcome_ || closing_) return;
    captured_ = true;
    CloseLocked();
    const auto members = ParseQuery(QueryOf(url));
    if (const auto error = FindMember(members, "error")) {
      const auto description = FindMember(members, "error_description");
      FinishLocked(ErrorOutcome(kOAuthFlowFailed, description && !description->empty()
                                                      ? *error + ": " + *description
                                                      : *error));
      return;
    }
    if (settings_.useState && FindMember(members, "state") != secrets_.state) {
      FinishLocked(ErrorOutcome(
          kOAuthFlowFailed, "The sign-in answer does not belong to this sign-in (state mismatch)"));
      return;
    }
    const auto code = FindMember(members, "code");
    if (!code || code->empty()) {
      FinishLocked(ErrorOutcome(kOAuthFlowFailed, "The sign-in answer has no authorization code"));
      return;
    }
    TokenRequest request{settings_.tokenEndpoint, *code, settings_.redirectUri, settings_.clientId,
                         secrets_.verifier};
    exchange_ = std::thread([this, request = std::move(request)] {
      auto outcome = ExchangeAuthorizationCode(request, cancelled_);
      std::lock_guard lock(mutex_);
      FinishLocked(std::move(outcome));
    });
  }

  void CloseLocked() {
    if (closing_) return;
    closing_ = true;
    CloseTarget(connection_.lock(), targetId_);
    targetId_.clear();
  }

  void FinishLocked(OAuthFlowOutcome outcome) {
    if (outcome_) return;
    outcome_ = std::move(outcome);
    CloseLocked();
  }

  const OAuthFlowSettings settings_;
  const FlowSecrets secrets_;
  std::mutex mutex_;
  std::weak_ptr<Connection> connection_;
  bool headless_ = true;
  std::string targetId_;
  std::string sessionId_;
  bool captured_ = false;
  bool navigationRetried_ = false;
  bool closing_ = false;
  std::optional<OAuthFlowOutcome> outcome_;
  bool delivered_ = false;
  std::atomic<bool> cancelled_ = false;
  std::thread exchange_;  // joined by Cancel
};

class ChromiumOAuthFlow : public OAuthFlow {
 public:
  ChromiumOAuthFlow(std::shared_ptr<Core> core, std::shared_ptr<FlowPage> page)
      : use_(std::move(core)), page_(std::move(page)) {}
  ~ChromiumOAuthFlow() override { page_->Cancel(); }

  void Start() {
    std::shared_ptr<Connection> connection;
    try {
      connection = use_.core().Acquire();
    } catch (const std::exception& error) {
      page_->Fail(ErrorOutcome(kOAuthFlowFailed,
                               std::string("The browser could not be started: ") + error.what()));
      return;
    }
    use_.Claim();
    page_->Open(connection);
  }

  std::optional<OAuthFlowOutcome> Poll() override { return page_->Poll(); }

 private:
  PageUse use_;
  std::shared_ptr<FlowPage> page_;
};

std::string MissingSetting(const OAuthFlowSettings& settings) {
  if (settings.clientId.empty()) return "client id";
  if (settings.redirectUri.empty()) return "redirect URI";
  if (settings.authorizationEndpoint.empty()) return "authorization endpoint";
  if (settings.tokenEndpoint.empty()) return "token endpoint";
  return {};
}

}  // namespace

ChromiumWebViewPlatform::ChromiumWebViewPlatform(ChromiumOptions options, Log& log)
    : core_(std::make_shared<Core>(std::move(options), log)) {}

ChromiumWebViewPlatform::~ChromiumWebViewPlatform() = default;

void ChromiumWebViewPlatform::SetJavaScriptCanOpenWindowsAutomatically(bool allowed) {
  std::lock_guard lock(core_->mutex);
  core_->popupsAllowed = allowed;
}

// The app asks this to learn whether the sign-in page can be shown in a real browser engine
// with its protections. On the desktop that engine is Chromium itself (its Safe Browsing
// included), so the honest answer is whether a usable Chromium is found, starts and answers;
// a machine without one answers no and the app stops before the sign-in.
bool ChromiumWebViewPlatform::IsSafeBrowsingSupported() {
  try {
    auto connection = core_->Acquire();
    connection->Call("Browser.getVersion", json::object(), {}, core_->options.startTimeout);
    return true;
  } catch (const std::exception& error) {
    core_->log.Warning(std::string("Chromium is not usable: ") + error.what());
    return false;
  }
}

std::unique_ptr<WebView> ChromiumWebViewPlatform::CreateWebView() {
  return std::make_unique<ChromiumWebView>(core_);
}

std::unique_ptr<OAuthFlow> ChromiumWebViewPlatform::StartAuthorizationCodeFlow(
    const OAuthFlowSettings& settings) {
  const std::string missing = MissingSetting(settings);
  if (!missing.empty()) {
    auto page = std::make_shared<FlowPage>(settings, FlowSecrets{});
    page->Fail(ErrorOutcome(kOAuthFlowFailed,
                            "The sign-in is not configured: the " + missing + " is empty"));
    return std::make_unique<ChromiumOAuthFlow>(core_, std::move(page));
  }
  auto flow = std::make_unique<ChromiumOAuthFlow>(
      core_, std::make_shared<FlowPage>(settings, PrepareFlow(settings)));
  flow->Start();
  return flow;
}

}  // namespace quillfen::backends
