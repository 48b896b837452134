#include "backends/chromium/chromium_app_window.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "backends/chromium/page_lifecycle.h"
#include "backends/chromium/page_pictures.h"
#include "backends/chromium/page_target.h"

namespace quillfen::backends {
namespace {

// Presses waiting for the main thread, and the longest data-path taken: the page is the
// app's own, so more only means a page gone wrong.
constexpr std::size_t kMaxPendingPresses = 64;
constexpr std::size_t kMaxPathBytes = 1024;

constexpr const char* kWorld = "quillfen-app-window";

}  // namespace

// The window's page as the reader thread sees it and the main thread drives it. It keeps
// the content last set, so that a page opened again shows it at once.
class AppPage : public TargetListener, public std::enable_shared_from_this<AppPage> {
 public:
  AppPage(std::shared_ptr<AppFocus> focus, Crypto& crypto, Log& log, ScreenRect frame,
          std::string title)
      : crypto_(crypto),
        log_(log),
        frame_(frame),
        title_(std::move(title)),
        lifecycle_(std::move(focus)) {}

  void Open(const std::shared_ptr<DevToolsConnection>& connection) {
    std::lock_guard lock(mutex_);
    loaded_ = false;
    lifecycle_.Open(connection, weak_from_this(), AppWindows::Kind::Start);
  }

  void Close() {
    std::unique_lock lock(mutex_);
    loaded_ = false;
    ForgetWaitingLocked();
    lifecycle_.Close(std::move(lock));
  }

  // Main thread: whether the page has to be opened (again). A page whose browser went away
  // before it was watched counts as lost too.
  bool NeedsOpening() {
    std::lock_guard lock(mutex_);
    if (lifecycle_.BrowserLost()) LoseLocked();
    return lifecycle_.phase() == Phase::Closed && !closedByPerson_;
  }

  void SetContent(const std::string& html) {
    std::lock_guard lock(mutex_);
    html_ = html;
    hasContent_ = true;
    if (!loaded_) return;
    if (capturing_) {
      waiting_.push_back({.html = html});
    } else {
      SendContentLocked(html_);
    }
  }

  void SetTurns(const std::vector<ElementTurn>& turns) {
    std::lock_guard lock(mutex_);
    if (!loaded_ || turns.empty()) return;
    if (!capturing_) {
      SendTurnsLocked(turns);
      return;
    }
    // Turns that follow each other while a picture is taken come to the same: the latest of
    // each element.
    if (waiting_.empty() || !waiting_.back().turns)
      waiting_.push_back({.turns = std::vector<ElementTurn>()});
    auto& waiting = *waiting_.back().turns;
    for (const auto& turn : turns) {
      const auto same = std::find_if(waiting.begin(), waiting.end(),
                                     [&](const ElementTurn& t) { return t.id == turn.id; });
      if (same == waiting.end()) {
        waiting.push_back(turn);
      } else {
        same->degrees = turn.degrees;
      }
    }
  }

  void SaveScreenshot(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!loaded_) {
      pendingShots_.push_back({path, html_});
    } else if (capturing_) {
      waiting_.push_back({.shot = path, .of = html_});
    } else {
      CaptureLocked(path, html_);
    }
  }

  std::vector<std::string> TakePresses() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> presses(presses_.begin(), presses_.end());
    presses_.clear();
    return presses;
  }

  // Reader thread: the answer to Open.
  void OnOpened(int generation, const std::string& targetId, const std::string& sessionId,
                const std::string& error) {
    std::lock_guard lock(mutex_);
    const auto opened =
        lifecycle_.TakeOpened(generation, targetId, sessionId, error, Phase::Failed);
    if (opened.failed)
      log_.Warning("The app window cannot open: " + (error.empty() ? "no browser" : error));
    if (!opened.connection) return;
    auto& connection = *opened.connection;
    const std::string binding(kPressBinding);
    connection.Send("Runtime.addBinding", json{{"name", binding}, {"executionContextName", kWorld}},
                    sessionId, {});
    // One listener for the whole document: the content is replaced, the listener stays.
    connection.Send("Page.addScriptToEvaluateOnNewDocument",
                    json{{"worldName", kWorld},
                         {"source",
                          "document.addEventListener('click', e => { const b = e.target.closest && "
                          "e.target.closest('button[data-path]'); if (b && !b.disabled) " +
                              binding + "(b.dataset.path); }, true);"}},
                    sessionId, {});
    ReportFocus(connection, sessionId);
    RefuseBrowserGestures(connection, sessionId);
    connection.Send("Runtime.enable", json::object(), sessionId, {});
    ApplyFrameLocked(opened.connection);
    lifecycle_.EnablePage(connection, weak_from_this());
  }

  void OnEvent(const std::string& method, const json& params) override;

  // Drawn at the new place; a loaded page measures its window's bars again, and one whose
  // bars are being measured takes the new place with them.
  void OnPlaced() override {
    std::lock_guard lock(mutex_);
    auto connection = lifecycle_.connection();
    if (lifecycle_.phase() != Phase::Ready || !connection) return;
    if (!loaded_) return ApplyFrameLocked(connection);
    ShowAsPhone(*connection, lifecycle_.sessionId(), frame_, PlaceLocked());
    if (!capturing_) FitViewportLocked();
  }

  void OnGone(const std::string& targetId, GoneReason reason) override {
    std::unique_lock lock(mutex_);
    if (!lifecycle_.Holds(targetId)) return;
    const auto connection = lifecycle_.connection();
    LoseLocked();
    // With a display, the window closing while the browser stays is a person closing the
    // app's window: that quits the app, and the window is not opened again.
    if (reason != GoneReason::TargetClosed || lifecycle_.headless() || !connection) return;
    closedByPerson_ = true;
    lock.unlock();
    connection->TellWindowClosed();
  }

 private:
  friend class PageLifecycle;  // tells OnPageEnabled
  using Phase = PageLifecycle::Phase;

  // The page is gone: what waited for a picture is dropped but the pictures, which the next
  // page takes, each of its own content.
  void ForgetWaitingLocked() {
    capturing_ = false;
    for (auto& next : waiting_) {
      if (!next.html && !next.turns)
        pendingShots_.push_back({std::move(next.shot), std::move(next.of)});
    }
    waiting_.clear();
  }

  // The events the page follows; each handler runs with the page's lock held.
  static const PageEvent<AppPage> kEvents[];

  void OnBindingCalled(const json& params) {
    const std::string name = params.value("name", "");
    const std::string payload = params.value("payload", "");
    if (name == kPressBinding) {
      if (payload.size() <= kMaxPathBytes && presses_.size() < kMaxPendingPresses) {
        presses_.push_back(payload);
      }
    } else if (name == kFocusBinding) {
      lifecycle_.SetFocus(payload == "1");
    }
  }

  void LoseLocked() {
    loaded_ = false;
    ForgetWaitingLocked();
    lifecycle_.End();
  }

  void OnPageEnabled(int generation) {
    std::lock_guard lock(mutex_);
    auto connection = lifecycle_.connection();
    if (!lifecycle_.ReadyIn(generation) || !connection) return;
    // The browser's start page again, as a new document that the page's scripts are
    // installed for.
    connection->Send("Page.navigate", json{{"url", StartDocument(title_)}}, lifecycle_.sessionId(),
                     [&log = log_](const json* result, const std::string& error) {
                       if (!result || result->contains("errorText")) {
                         log.Warning("The app window's page did not load: " +
                                     (result ? result->value("errorText", "") : error));
                       }
                     });
  }

  // The page's own document is in place: what was set meanwhile is shown now.
  void OnLoaded(const json&) {
    if (loaded_) return;
    loaded_ = true;
    // Each picture of the page that was lost is of its own content: that is shown again for
    // it, and then the last one.
    for (auto& [path, html] : pendingShots_) {
      waiting_.push_back({.html = html});
      waiting_.push_back({.shot = std::move(path), .of = std::move(html)});
    }
    if (hasContent_) waiting_.push_back({.html = html_});
    pendingShots_.clear();
    FitViewportLocked();
    SendWaitingLocked();
  }

  void SendContentLocked(const std::string& html) {
    EvaluateLocked("document.title = " + json(title_).dump() +
                   "; document.body.innerHTML = " + json(html).dump() + ";");
  }

  void SendTurnsLocked(const std::vector<ElementTurn>& turns) {
    json list = json::array();
    for (const auto& turn : turns) list.push_back(json::array({turn.id, turn.degrees}));
    EvaluateLocked(
        "(t => { for (const [id, d] of t) { const e = document.getElementById(id); "
        "if (e) e.style.transform = 'rotate(' + d + 'deg)'; } })(" +
        list.dump() + ")");
  }

  // What was set while a picture was taken, in order, up to the next picture.
  void SendWaitingLocked() {
    while (!waiting_.empty() && !capturing_) {
      Waiting next = std::move(waiting_.front());
      waiting_.pop_front();
      if (next.html) {
        SendContentLocked(*next.html);
      } else if (next.turns) {
        SendTurnsLocked(*next.turns);
      } else {
        CaptureLocked(next.shot, next.of);
      }
    }
  }

  void OnCaptured(int generation) {
    std::lock_guard lock(mutex_);
    if (generation != lifecycle_.generation()) return;
    capturing_ = false;
    SendWaitingLocked();
  }

  // A picture that the browser's exit took along is taken again in the new page. Returns
  // whether it will be.
  bool RetakeAfterExit(const std::string& path, const std::string& of) {
    std::lock_guard lock(mutex_);
    const auto connection = lifecycle_.connection();
    if (connection && connection->Alive()) return false;
    pendingShots_.insert(pendingShots_.begin(), {path, of});
    return true;
  }

  void EvaluateLocked(const std::string& expression) {
    if (auto connection = lifecycle_.connection()) {
      connection->Send("Runtime.evaluate", json{{"expression", expression}}, lifecycle_.sessionId(),
                       {});
    }
  }

  // The renderer may take in a later content before it draws the picture, so nothing more is
  // sent until the picture is back.
  void CaptureLocked(const std::string& path, const std::string& of) {
    auto connection = lifecycle_.connection();
    if (!connection) return;
    capturing_ = true;
    connection->Send(
        "Page.captureScreenshot", PhonePicture(connection->screen(), frame_),
        lifecycle_.sessionId(),
        [self = weak_from_this(), generation = lifecycle_.generation(), &crypto = crypto_,
         &log = log_, path, of](const json* result, const std::string& error) {
          auto page = self.lock();
          if (!result && page && page->RetakeAfterExit(path, of)) return;
          std::string failure = error;
          if (result) {
            try {
              failure = WriteFileAtomically(
                  path, crypto.Base64Decode(result->value("data", std::string())));
            } catch (const std::exception& e) {
              failure = e.what();
            }
          }
          if (!failure.empty()) {
            log.Warning("The screenshot " + path + " was not written: " + failure);
          }
          if (page) page->OnCaptured(generation);
        });
  }

  // Where the window's page goes on the display; nullopt headless.
  std::optional<ScreenRect> PlaceLocked() const {
    auto connection = lifecycle_.connection();
    auto* windows = connection ? connection->windows() : nullptr;
    return windows ? windows->Place() : std::nullopt;
  }

  // With a display the window may hold bars of its own beside the page: once the page can
  // measure them, the window grows by them, so that the page itself has the place's size.
  // What is set meanwhile waits, as for a picture, so that the first picture is of that size
  // too.
  void FitViewportLocked() {
    auto connection = lifecycle_.connection();
    if (!connection || !PlaceLocked()) return;
    capturing_ = true;
    const bool sent = connection->Send(
        "Runtime.evaluate",
        json{{"expression", "[outerWidth - innerWidth, outerHeight - innerHeight]"},
             {"returnByValue", true}},
        lifecycle_.sessionId(),
        [self = weak_from_this(), generation = lifecycle_.generation()](const json* result,
                                                                        const std::string&) {
          auto page = self.lock();
          if (!page) return;
          const json bars =
              result ? result->value("result", json::object()).value("value", json::array())
                     : json::array();
          if (bars.size() == 2 && bars[0].is_number_integer() && bars[1].is_number_integer()) {
            page->OnBarsMeasured(generation, bars[0], bars[1]);
          } else {
            page->OnCaptured(generation);
          }
        });
    if (!sent) capturing_ = false;
  }

  void OnBarsMeasured(int generation, int width, int height) {
    std::lock_guard lock(mutex_);
    if (generation != lifecycle_.generation()) return;
    auto connection = lifecycle_.connection();
    const auto place = PlaceLocked();
    // Placed again even without bars: the page's own document may have a renderer of its own.
    if (!connection || !place || width < 0 || height < 0) {
      capturing_ = false;
      SendWaitingLocked();
      return;
    }
    PlaceWindow(connection, lifecycle_.targetId(),
                {place->x, place->y, place->width + width, place->height + height}, false,
                [self = weak_from_this(), generation] {
                  if (auto page = self.lock()) page->OnCaptured(generation);
                });
  }

  // The page is drawn as the phone's screen; with a display its window is the app's place.
  void ApplyFrameLocked(const std::shared_ptr<DevToolsConnection>& connection) {
    const auto place = PlaceLocked();
    ShowAsPhone(*connection, lifecycle_.sessionId(), frame_, place);
    if (place) PlaceWindow(connection, lifecycle_.targetId(), *place, false);
  }

  Crypto& crypto_;
  Log& log_;
  const ScreenRect frame_;
  const std::string title_;
  std::mutex mutex_;
  PageLifecycle lifecycle_;
  bool loaded_ = false;  // the page's own document is in place
  bool closedByPerson_ = false;
  std::string html_;
  bool hasContent_ = false;
  // Pictures asked for before the document was in place, with the content they are of.
  std::vector<std::pair<std::string, std::string>> pendingShots_;
  // One of: a content, turns, or else a picture to take.
  struct Waiting {
    std::optional<std::string> html{};
    std::optional<std::vector<ElementTurn>> turns{};
    std::string shot{};
    std::string of{};  // a picture's content
  };
  bool capturing_ = false;
  std::deque<Waiting> waiting_;
  std::deque<std::string> presses_;
};

const PageEvent<AppPage> AppPage::kEvents[] = {
    {"Runtime.bindingCalled", &AppPage::OnBindingCalled},
    {"Page.loadEventFired", &AppPage::OnLoaded},
};

void AppPage::OnEvent(const std::string& method, const json& params) {
  std::lock_guard lock(mutex_);
  if (lifecycle_.phase() != Phase::Ready) return;
  Dispatch<AppPage>(kEvents, *this, method, params);
}

ChromiumAppWindow::ChromiumAppWindow(std::shared_ptr<ChromiumBrowser> browser, Crypto& crypto,
                                     ScreenRect frame, std::string title)
    : browser_(std::move(browser)),
      page_(std::make_shared<AppPage>(browser_->focus(), crypto, browser_->log(), frame,
                                      std::move(title))) {}

ChromiumAppWindow::~ChromiumAppWindow() { page_->Close(); }

void ChromiumAppWindow::SetContent(const std::string& html) {
  page_->SetContent(html);
  EnsureOpen();
}

void ChromiumAppWindow::SetTurns(const std::vector<ElementTurn>& turns) { page_->SetTurns(turns); }

std::vector<std::string> ChromiumAppWindow::TakePresses() {
  EnsureOpen();
  return page_->TakePresses();
}

void ChromiumAppWindow::SaveScreenshot(const std::string& path) {
  page_->SaveScreenshot(path);
  EnsureOpen();
}

void ChromiumAppWindow::EnsureOpen() {
  if (givenUp_ || !page_->NeedsOpening()) return;
  try {
    page_->Open(browser_->Acquire());
  } catch (const std::exception& error) {
    givenUp_ = true;
    browser_->log().Warning(std::string("The app window cannot open: ") + error.what());
  }
}

}  // namespace quillfen::backends
