#pragma once
// The target behind one of the app's reopenable pages (its window, a web view) through the
// page's life: opening on a connection, ready, ended, opening again. The page guards it with
// its own lock: every member here is called with that lock held, and takes the focus's and
// the connection's locks only under it.
//   lifecycle_.Open(connection, weak_from_this());  ...  lifecycle_.Close(std::move(lock));

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backends/chromium/app_focus.h"
#include "backends/chromium/devtools_connection.h"
#include "backends/chromium/page_target.h"

namespace quillfen::backends {

// The browser's answers cannot be recalled, so each one carries the generation it was asked
// in, and every opening and every end begins a new one: an answer of an earlier generation is
// no longer the page's, even while the page is opening again, where the phase alone would
// take it.
class PageLifecycle {
 public:
  enum class Phase { Closed, Opening, Ready, Failed };

  // What an opening's answer came to.
  struct Opened {
    std::shared_ptr<DevToolsConnection> connection;  // set once the page is Ready on its target
    bool failed = false;  // this opening failed; never set for the answer to an earlier one
  };

  explicit PageLifecycle(std::shared_ptr<AppFocus> focus) : focus_(std::move(focus)) {}

  // Main thread. Opens a new target on `connection`, watched by `page`, as an app window of
  // `kind` with a display. The answer goes to
  // `page->OnOpened(generation, targetId, sessionId, error)` on the reader thread, unless the
  // page is gone by then (the target is then closed); the page passes it on to TakeOpened
  // under its lock.
  template <typename Page>
  void Open(const std::shared_ptr<DevToolsConnection>& connection, std::weak_ptr<Page> page,
            AppWindows::Kind kind) {
    const int generation = Begin(connection);
    OpenPageTarget(connection, page, kind,
                   [page, generation](const std::string& targetId, const std::string& sessionId,
                                      const std::string& error) {
                     if (auto alive = page.lock())
                       alive->OnOpened(generation, targetId, sessionId, error);
                   });
  }

  // Reader thread. The target becomes the page's if the answer is for this opening and it
  // succeeded; else the target is closed, and a failed opening leaves the page `failedPhase`.
  Opened TakeOpened(int generation, const std::string& targetId, const std::string& sessionId,
                    const std::string& error, Phase failedPhase);

  // Reader thread, once the page is Ready on `connection`: turns its page agent on, and then
  // tells `page->OnPageEnabled(generation)`, unless the page is gone. The first navigation
  // moves the page to another renderer, and one begun before the agent is on can lose its load
  // event: a page navigates only once told.
  template <typename Page>
  void EnablePage(DevToolsConnection& connection, std::weak_ptr<Page> page) const {
    connection.Send("Page.enable", json::object(), sessionId_,
                    [page, generation = generation_](const json*, const std::string&) {
                      if (auto alive = page.lock()) alive->OnPageEnabled(generation);
                    });
  }
  // Whether an answer asked in `generation` still finds the page ready on its target.
  bool ReadyIn(int generation) const { return generation == generation_ && phase_ == Phase::Ready; }

  // The page ends: a new generation, no target, no focus. The target is left to itself.
  void End();
  // End, and the target closed once the page's `lock` is let go.
  void Close(std::unique_lock<std::mutex> lock);
  // As End, but in the same generation: the answers still on their way stay the page's.
  void Forget();

  // Main thread: whether the page is open, or opening, in a browser that went away.
  bool BrowserLost() const;
  // Whether `targetId` is the target of the open page.
  bool Holds(const std::string& targetId) const;

  // The page's focus as it reports it; nullopt: it has none to report.
  void SetFocus(std::optional<bool> focused) { focus_->SetPage(this, focused); }

  Phase phase() const { return phase_; }
  int generation() const { return generation_; }
  std::shared_ptr<DevToolsConnection> connection() const { return connection_.lock(); }
  bool headless() const { return headless_; }
  const std::string& targetId() const { return targetId_; }
  const std::string& sessionId() const { return sessionId_; }

 private:
  int Begin(const std::shared_ptr<DevToolsConnection>& connection);
  bool IsOpen() const { return phase_ == Phase::Opening || phase_ == Phase::Ready; }

  const std::shared_ptr<AppFocus> focus_;
  Phase phase_ = Phase::Closed;
  int generation_ = 0;
  std::weak_ptr<DevToolsConnection> connection_;
  bool headless_ = true;
  std::string targetId_;
  std::string sessionId_;
};

}  // namespace quillfen::backends
