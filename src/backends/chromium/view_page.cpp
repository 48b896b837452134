#include "backends/chromium/view_page.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "backends/chromium/page_lifecycle.h"
#include "backends/chromium/page_target.h"
#include "backends/chromium/url_encoding.h"

namespace quillfen::backends {
namespace {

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

// The page of one web view, as the reader thread sees it and the main thread drives it.
// The view keeps what it was asked for (address, frame, shown) so that a page that has to be
// opened again is restored.
class ViewPage : public TargetListener, public std::enable_shared_from_this<ViewPage> {
 public:
  ViewPage(std::shared_ptr<AppFocus> focus, std::shared_ptr<PagePictures> pictures)
      : pictures_(std::move(pictures)), lifecycle_(std::move(focus)) {}

  void Open(const std::shared_ptr<DevToolsConnection>& connection) {
    std::lock_guard lock(mutex_);
    documents_.clear();
    failed_.clear();
    committedUrl_.clear();
    historyForgotten_ = false;
    firstNavigation_ = true;
    pageEnabled_ = false;
    lifecycle_.SetFocus(std::nullopt);
    lifecycle_.Open(connection, weak_from_this(), AppWindows::Kind::Over);
  }

  void Close() { lifecycle_.Close(std::unique_lock(mutex_)); }

  bool IsClosed() {
    std::lock_guard lock(mutex_);
    return lifecycle_.phase() == Phase::Closed;
  }

  // Main thread: a page whose browser went away before it was watched is closed too. The
  // answers the browser's exit fails are still its own: a navigation's failure is reported.
  void CheckBrowser() {
    std::lock_guard lock(mutex_);
    if (!lifecycle_.BrowserLost()) return;
    lifecycle_.Forget();
    events_.push_back(Event(WebViewEvent::Kind::CloseRequested, url_));
  }

  void SetUrl(const std::string& url) {
    std::lock_guard lock(mutex_);
    url_ = url;
    if (lifecycle_.phase() == Phase::Ready && pageEnabled_) NavigateLocked();
  }

  void SetFrame(ScreenRect frame) {
    std::lock_guard lock(mutex_);
    frame_ = frame;
    if (lifecycle_.phase() != Phase::Ready) return;
    ApplyFrameLocked();
    ApplyWindowLocked(false);
  }

  void OnPlaced() override {
    std::lock_guard lock(mutex_);
    if (lifecycle_.phase() != Phase::Ready) return;
    ApplyFrameLocked();
    ApplyWindowLocked(false);
  }

  void SetShown(bool shown) {
    std::lock_guard lock(mutex_);
    const bool comesForward = shown && !shown_;
    shown_ = shown;
    if (lifecycle_.phase() == Phase::Ready) ApplyWindowLocked(comesForward);
  }

  std::vector<WebViewEvent> TakeEvents() {
    std::lock_guard lock(mutex_);
    std::vector<WebViewEvent> events;
    events.swap(events_);
    return events;
  }

  // Reader thread: the answer to Open.
  void OnOpened(int generation, const std::string& targetId, const std::string& sessionId,
                const std::string& error) {
    std::lock_guard lock(mutex_);
    const auto opened =
        lifecycle_.TakeOpened(generation, targetId, sessionId, error, Phase::Closed);
    if (opened.failed) events_.push_back(Event(WebViewEvent::Kind::PageFailed, url_, 0, error));
    if (!opened.connection) return;
    auto& connection = *opened.connection;
    connection.Send("Network.enable", json::object(), sessionId, {});
    // Each of the app's pages (its window, its web views, the sign-in page) reports its focus.
    ReportFocus(connection, sessionId);
    InterceptWindowClose(connection, sessionId);
    RefuseBrowserGestures(connection, sessionId);
    ApplyFrameLocked();
    ApplyWindowLocked(true);
    lifecycle_.EnablePage(connection, weak_from_this());
  }

  void OnEvent(const std::string& method, const json& params) override;

  void OnGone(const std::string& targetId, GoneReason reason) override {
    std::unique_lock lock(mutex_);
    if (!lifecycle_.Holds(targetId)) return;
    // With a display, a window that closes while the browser stays was closed by a person,
    // as an app's window is closed: that quits the app, and the page is not opened again.
    if (reason == GoneReason::TargetClosed && !lifecycle_.headless()) {
      const auto connection = lifecycle_.connection();
      lifecycle_.End();
      lock.unlock();
      if (connection) connection->TellWindowClosed();
      return;
    }
    events_.push_back(Event(WebViewEvent::Kind::CloseRequested, url_));
    // A crashed page is still a target; it is replaced by a new one when the view reopens.
    if (reason == GoneReason::TargetCrashed) {
      lifecycle_.Close(std::move(lock));
    } else {
      lifecycle_.End();
    }
  }

 private:
  friend class PageLifecycle;  // tells OnPageEnabled
  using Phase = PageLifecycle::Phase;

  // The events a view page follows; each handler runs with the page's lock held.
  static const PageEvent<ViewPage> kEvents[];

  void OnBindingCalled(const json& params) {
    const std::string name = params.value("name", "");
    if (name == kCloseBinding) {
      events_.push_back(Event(WebViewEvent::Kind::CloseRequested, url_));
    } else if (name == kFocusBinding) {
      lifecycle_.SetFocus(params.value("payload", "") == "1");
    }
  }

  void OnRequestWillBeSent(const json& params) {
    if (params.value("type", "") != "Document" ||
        params.value("frameId", "") != lifecycle_.targetId())
      return;
    const auto& request = params.value("request", json::object());
    const std::string url = request.value("url", "") + request.value("urlFragment", "");
    documents_[params.value("requestId", "")] = url;
    if (!params.contains("redirectResponse")) {
      status_ = 0;
      events_.push_back(Event(WebViewEvent::Kind::PageStarted, url));
    }
  }

  void OnResponseReceived(const json& params) {
    if (documents_.contains(params.value("requestId", ""))) {
      status_ = params.value("response", json::object()).value("status", 0);
    }
  }

  void OnLoadingFailed(const json& params) {
    const auto document = documents_.find(params.value("requestId", ""));
    const std::string errorText = params.value("errorText", "");
    if (document == documents_.end() || params.value("canceled", false) || IsAbort(errorText))
      return;
    if (failed_.insert(document->first).second) {
      events_.push_back(Event(WebViewEvent::Kind::PageFailed, document->second, 0, errorText));
    }
  }

  void OnFrameNavigated(const json& params) {
    const auto& frame = params.value("frame", json::object());
    if (frame.contains("parentId")) return;
    committedUrl_ = frame.value("url", "") + frame.value("urlFragment", "");
    if (auto connection = lifecycle_.connection())
      ForgetBlankStart(*connection, lifecycle_.sessionId(), committedUrl_, historyForgotten_);
    // A new document may have come with a new renderer, which draws at the window's size
    // only once the window is placed again.
    if (shown_) ApplyWindowLocked(false);
  }

  void OnLoadEventFired(const json&) {
    // The error page of a failed load is not a finished page: its failure was reported.
    if (committedUrl_.empty() || committedUrl_ == "about:blank" ||
        committedUrl_.starts_with("chrome-error:"))
      return;
    events_.push_back(Event(WebViewEvent::Kind::PageFinished, committedUrl_, status_));
    // And once more when it has loaded: the new renderer may have come after the commit.
    if (shown_) ApplyWindowLocked(false);
    if (auto connection = lifecycle_.connection())
      pictures_->Take(*connection, lifecycle_.sessionId(), kWebViewPicture,
                      FrameLocked(*connection));
  }

  void OnPageEnabled(int generation) {
    std::lock_guard lock(mutex_);
    if (!lifecycle_.ReadyIn(generation)) return;
    pageEnabled_ = true;
    if (!url_.empty()) NavigateLocked();
  }

  void NavigateLocked() {
    auto connection = lifecycle_.connection();
    if (!connection) return;
    connection->Send("Page.navigate", json{{"url", url_}}, lifecycle_.sessionId(),
                     [self = weak_from_this(), generation = lifecycle_.generation(), url = url_](
                         const json* result, const std::string& error) {
                       if (auto page = self.lock())
                         page->OnNavigated(generation, url, result, error);
                     });
  }

  void OnNavigated(int generation, const std::string& url, const json* result,
                   const std::string& error) {
    std::lock_guard lock(mutex_);
    if (generation != lifecycle_.generation()) return;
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

  // The part of the screen the view covers; all of it until a frame is set.
  ScreenRect FrameLocked(const DevToolsConnection& connection) const {
    if (frame_ && frame_->width > 0 && frame_->height > 0) return *frame_;
    return {0, 0, connection.screen().width, connection.screen().height};
  }

  // With a display, where the view's window goes: its frame over the app window.
  std::optional<ScreenRect> WindowLocked(DevToolsConnection& connection) const {
    auto* windows = connection.windows();
    const auto place = windows ? windows->Place() : std::nullopt;
    if (!place) return std::nullopt;
    return PlaceOnDisplay(connection.screen(), *place, FrameLocked(connection));
  }

  void ApplyFrameLocked() {
    auto connection = lifecycle_.connection();
    if (!connection) return;
    ShowAsPhone(*connection, lifecycle_.sessionId(), FrameLocked(*connection),
                WindowLocked(*connection));
  }

  // Only a window can be shown and hidden; headless there is none, and the state is just
  // kept for when the page is reopened. A view comes to the front, over the app window, when
  // it opens or is shown again (`front`), not when it is shown while it already is: a
  // person working in another window keeps it.
  void ApplyWindowLocked(bool front) {
    auto connection = lifecycle_.connection();
    if (!connection || lifecycle_.headless()) return;
    const auto window = WindowLocked(*connection);
    if (shown_ && window) return PlaceWindow(connection, lifecycle_.targetId(), *window, front);
    if (shown_) return;
    std::weak_ptr<DevToolsConnection> weakConnection = connection;
    connection->Send("Browser.getWindowForTarget", json{{"targetId", lifecycle_.targetId()}}, {},
                     [weakConnection](const json* result, const std::string&) {
                       auto connection = weakConnection.lock();
                       if (!result || !connection) return;
                       connection->Send("Browser.setWindowBounds",
                                        json{{"windowId", result->value("windowId", 0)},
                                             {"bounds", {{"windowState", "minimized"}}}},
                                        {}, {});
                     });
  }

  const std::shared_ptr<PagePictures> pictures_;
  std::mutex mutex_;
  PageLifecycle lifecycle_;
  std::string url_;
  std::optional<ScreenRect> frame_;
  bool shown_ = false;
  std::vector<WebViewEvent> events_;
  std::map<std::string, std::string> documents_;  // main-frame document requests -> URL
  std::set<std::string> failed_;                  // requests whose failure was reported
  int status_ = 0;
  std::string committedUrl_;
  bool historyForgotten_ = false;
  bool firstNavigation_ = false;
  bool pageEnabled_ = false;
};

const PageEvent<ViewPage> ViewPage::kEvents[] = {
    {"Runtime.bindingCalled", &ViewPage::OnBindingCalled},
    {"Network.requestWillBeSent", &ViewPage::OnRequestWillBeSent},
    {"Network.responseReceived", &ViewPage::OnResponseReceived},
    {"Network.loadingFailed", &ViewPage::OnLoadingFailed},
    {"Page.frameNavigated", &ViewPage::OnFrameNavigated},
    {"Page.loadEventFired", &ViewPage::OnLoadEventFired},
};

void ViewPage::OnEvent(const std::string& method, const json& params) {
  std::lock_guard lock(mutex_);
  if (lifecycle_.phase() != Phase::Ready) return;
  Dispatch<ViewPage>(kEvents, *this, method, params);
}

ChromiumWebView::ChromiumWebView(std::shared_ptr<ChromiumBrowser> browser)
    : claim_(browser), page_(std::make_shared<ViewPage>(browser->focus(), browser->pictures())) {}

ChromiumWebView::~ChromiumWebView() { page_->Close(); }

void ChromiumWebView::SetFrame(ScreenRect frame) { page_->SetFrame(frame); }

void ChromiumWebView::Load(const std::string& url, ShouldEncode encode) {
  page_->SetUrl(encode == ShouldEncode::Yes ? EncodeUrl(url) : url);
  EnsureOpen();
}

void ChromiumWebView::Show() {
  reopenPending_ = false;
  page_->SetShown(true);
  EnsureOpen();
}

void ChromiumWebView::Hide() {
  reopenPending_ = false;
  page_->SetShown(false);
}

std::vector<WebViewEvent> ChromiumWebView::TakeEvents() {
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

void ChromiumWebView::EnsureOpen() {
  if (!page_->IsClosed()) return;
  auto connection = claim_.browser().Acquire();
  claim_.Claim();
  page_->Open(connection);
}

}  // namespace quillfen::backends
