#include "backends/chromium/oauth_flow_page.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backends/chromium/page_target.h"
#include "backends/chromium/pkce.h"
#include "backends/chromium/redirect_answer.h"
#include "backends/chromium/token_exchange.h"
#include "backends/chromium/url_encoding.h"
#include "platform/ascii.h"

namespace quillfen::backends {
namespace {

OAuthFlowOutcome ErrorOutcome(std::int64_t code, std::string message) {
  OAuthFlowOutcome outcome;
  outcome.errorCode = code;
  outcome.errorMessage = std::move(message);
  return outcome;
}

OAuthFlowOutcome Cancelled() { return ErrorOutcome(kOAuthUserCancelled, "User cancelled"); }

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The settings a flow cannot run without, named as a failure names them.
constexpr struct {
  const char* name;
  std::string OAuthFlowSettings::*field;
} kRequiredSettings[] = {
    {"client id", &OAuthFlowSettings::clientId},
    {"redirect URI", &OAuthFlowSettings::redirectUri},
    {"authorization endpoint", &OAuthFlowSettings::authorizationEndpoint},
    {"token endpoint", &OAuthFlowSettings::tokenEndpoint},
};

struct FlowSecrets {
  std::string state;     // empty when the flow does not use one
  std::string verifier;  // empty without PKCE
  std::string authorizationUrl;
};

FlowSecrets PrepareFlow(Crypto& crypto, const OAuthFlowSettings& settings) {
  FlowSecrets secrets;
  QueryMembers query{{"response_type", settings.responseType},
                     {"client_id", settings.clientId},
                     {"redirect_uri", settings.redirectUri}};
  if (!settings.scope.empty()) query.emplace_back("scope", settings.scope);
  if (settings.useState) {
    secrets.state = RandomUrlSafeToken(crypto, 32);
    query.emplace_back("state", secrets.state);
  }
  if (settings.useCodeChallenge) {
    secrets.verifier = RandomUrlSafeToken(crypto, 32);
    query.emplace_back("code_challenge", CodeChallengeS256(crypto, secrets.verifier));
    query.emplace_back("code_challenge_method", "S256");
  }
  if (!settings.prompt.empty()) query.emplace_back("prompt", settings.prompt);
  const auto& endpoint = settings.authorizationEndpoint;
  const char joiner = endpoint.find('?') == std::string::npos ? '?' : '&';
  secrets.authorizationUrl = endpoint + joiner + EncodeQuery(query);
  return secrets;
}

// How the page of a flow ended: with an authorization code, or with a failure.
struct PageEnd {
  std::optional<OAuthFlowOutcome> failure;
  std::string code;
};

// The page of one flow, as the reader thread sees it and the main thread polls it. The
// code, the state and the tokens are never logged.
class FlowPage : public TargetListener, public std::enable_shared_from_this<FlowPage> {
 public:
  // The sign-in page runs inside the app, as its embedded web view does: while it is in
  // front the app keeps its focus.
  FlowPage(std::string redirectUri, FlowSecrets secrets, std::shared_ptr<AppFocus> focus,
           std::shared_ptr<PagePictures> pictures, Log& log)
      : redirectUri_(std::move(redirectUri)),
        secrets_(std::move(secrets)),
        focus_(std::move(focus)),
        pictures_(std::move(pictures)),
        log_(log) {}

  void Fail(OAuthFlowOutcome outcome) {
    std::lock_guard lock(mutex_);
    FailLocked(std::move(outcome));
  }

  void Open(const std::shared_ptr<DevToolsConnection>& connection) {
    std::lock_guard lock(mutex_);
    connection_ = connection;
    headless_ = connection->Headless();
    // A new page comes to the front: it holds the focus until it reports, so that the window
    // it covers, losing it first, does not send the app to the background for a moment.
    focus_->SetPage(this, true);
    OpenPageTarget(
        connection, weak_from_this(), AppWindows::Kind::Over,
        [self = weak_from_this()](const std::string& targetId, const std::string& sessionId,
                                  const std::string& error) {
          if (auto flow = self.lock()) flow->OnOpened(targetId, sessionId, error);
        });
  }

  // Main thread, once the flow is given up: its page is closed.
  void Cancel() {
    std::lock_guard lock(mutex_);
    CloseLocked();
  }

  // The end, once; nothing before. Main thread.
  std::optional<PageEnd> Poll() {
    std::lock_guard lock(mutex_);
    if (!end_) {
      const auto connection = connection_.lock();
      if (!connection || !connection->Alive()) FailLocked(BrowserExited());
    }
    if (!end_ || delivered_) return std::nullopt;
    delivered_ = true;
    return end_;
  }

  void OnEvent(const std::string& method, const json& params) override;

  void OnPlaced() override {
    std::lock_guard lock(mutex_);
    auto connection = connection_.lock();
    const auto place =
        connection && connection->windows() ? connection->windows()->Place() : std::nullopt;
    if (!place || closing_ || targetId_.empty()) return;
    const PhoneScreen& screen = connection->screen();
    ShowAsPhone(*connection, sessionId_, {0, 0, screen.width, screen.height}, place);
    PlaceWindow(connection, targetId_, *place, false);
  }

  void OnGone(const std::string& targetId, GoneReason reason) override {
    std::lock_guard lock(mutex_);
    if (closing_ || targetId != targetId_) return;
    targetId_.clear();
    focus_->SetPage(this, std::nullopt);
    switch (reason) {
      case GoneReason::TargetClosed:
        FailLocked(Cancelled());
        break;
      case GoneReason::TargetCrashed:
        FailLocked(ErrorOutcome(kOAuthFlowFailed, "The sign-in page crashed"));
        break;
      case GoneReason::BrowserExited:
        FailLocked(BrowserExited());
        break;
    }
  }

 private:
  // The events a flow page follows; each handler runs with the page's lock held.
  static const PageEvent<FlowPage> kEvents[];

  void OnRequestPaused(const json& params) {
    const std::string requestId = params.value("requestId", "");
    if (!params.contains("responseStatusCode") && !params.contains("responseErrorReason")) {
      const std::string url = params.value("request", json::object()).value("url", "");
      if (IsRedirect(url)) {
        CaptureLocked(url);
        Answer("Fetch.failRequest", json{{"requestId", requestId}, {"errorReason", "Aborted"}});
      } else {
        Answer("Fetch.continueRequest", json{{"requestId", requestId}});
      }
      return;
    }
    const int status = params.value("responseStatusCode", 0);
    std::string location;
    for (const auto& header : params.value("responseHeaders", json::array())) {
      if (EqualsIgnoringAsciiCase(header.value("name", ""), "location")) {
        location = header.value("value", "");
      }
    }
    // A redirect to the app's own scheme would not load; it is caught on its way in.
    if (status >= 300 && status < 400 && IsRedirect(location)) {
      CaptureLocked(location);
      Answer("Fetch.failRequest", json{{"requestId", requestId}, {"errorReason", "Aborted"}});
    } else if (params.contains("responseErrorReason")) {
      Answer("Fetch.continueRequest", json{{"requestId", requestId}});
    } else {
      Answer("Fetch.continueResponse", json{{"requestId", requestId}});
    }
  }

  // A script's navigation to the app's scheme shows up as Page.frameRequestedNavigation or
  // Page.frameStartedNavigating, depending on how far the renderer got before the browser
  // took it over.
  void OnNavigationRequested(const json& params) {
    const std::string url = params.value("url", "");
    if (IsRedirect(url)) CaptureLocked(url);
  }

  void OnBindingCalled(const json& params) {
    const std::string name = params.value("name", "");
    if (name == kCloseBinding) {
      FailLocked(Cancelled());
    } else if (name == kFocusBinding && !closing_) {
      focus_->SetPage(this, params.value("payload", "") == "1");
    }
  }

  void OnFrameNavigated(const json& params) {
    const auto& frame = params.value("frame", json::object());
    if (frame.contains("parentId")) return;
    committedUrl_ = frame.value("url", "");
    auto connection = connection_.lock();
    // Going back then stays within the account service's pages.
    if (connection) ForgetBlankStart(*connection, sessionId_, committedUrl_, historyForgotten_);
    // A new document may have come with a new renderer, which draws at the window's size
    // only once the window is placed again.
    const auto place =
        connection && connection->windows() ? connection->windows()->Place() : std::nullopt;
    if (place && !closing_) PlaceWindow(connection, targetId_, *place, false);
  }

  // Each sign-in document that loads, not the new tab's blank start nor an error page.
  void OnLoadEventFired(const json&) {
    if (closing_ || end_ || committedUrl_.empty() || committedUrl_ == "about:blank" ||
        committedUrl_.starts_with("chrome-error:"))
      return;
    if (auto connection = connection_.lock())
      pictures_->Take(*connection, sessionId_, kSignInPicture,
                      {0, 0, connection->screen().width, connection->screen().height});
  }

  void Answer(const std::string& method, json params) {
    if (auto connection = connection_.lock())
      connection->Send(method, std::move(params), sessionId_, {});
  }

  // With a display the member can close the browser, which is a cancellation; headless
  // nobody can, so an exit there is a failure.
  OAuthFlowOutcome BrowserExited() const {
    return headless_ ? ErrorOutcome(kOAuthFlowFailed, "The browser exited") : Cancelled();
  }

  bool IsRedirect(std::string_view url) const {
    if (!StartsWithIgnoringAsciiCase(url, redirectUri_)) return false;
    if (url.size() == redirectUri_.size()) return true;
    const char next = url[redirectUri_.size()];
    return next == '?' || next == '#' || next == '/' || redirectUri_.ends_with('/');
  }

  void OnOpened(const std::string& targetId, const std::string& sessionId,
                const std::string& error) {
    std::lock_guard lock(mutex_);
    auto connection = connection_.lock();
    if (closing_ || end_ || !connection) {
      CloseTarget(connection, targetId);
      return;
    }
    if (!error.empty()) {
      CloseTarget(connection, targetId);
      FailLocked(ErrorOutcome(kOAuthFlowFailed, "The sign-in page could not be opened: " + error));
      return;
    }
    targetId_ = targetId;
    sessionId_ = sessionId;
    // The sign-in page covers the whole screen, in front of the app window.
    const PhoneScreen& screen = connection->screen();
    const ScreenRect whole{0, 0, screen.width, screen.height};
    const auto place = connection->windows() ? connection->windows()->Place() : std::nullopt;
    ShowAsPhone(*connection, sessionId_, whole, place);
    if (place) PlaceWindow(connection, targetId_, *place, true);
    // The page's scripts are registered before its agent is on, as for a web view.
    ReportFocus(*connection, sessionId_);
    InterceptWindowClose(*connection, sessionId_);
    RefuseBrowserGestures(*connection, sessionId_);
    // The first navigation moves the page to another renderer; one begun before the page
    // agent is on can lose its load event, and with it the page's picture.
    connection->Send("Page.enable", json::object(), sessionId_,
                     [self = weak_from_this()](const json*, const std::string&) {
                       if (auto flow = self.lock()) flow->OnPageEnabled();
                     });
  }

  void OnPageEnabled() {
    std::lock_guard lock(mutex_);
    auto connection = connection_.lock();
    if (closing_ || end_ || !connection) return;
    const json patterns = json::array({json{{"urlPattern", "*"}, {"requestStage", "Request"}},
                                       json{{"urlPattern", "*"}, {"requestStage", "Response"}}});
    // Navigate only once interception is on, or the redirect could slip past it.
    connection->Send("Fetch.enable", json{{"patterns", patterns}}, sessionId_,
                     [self = weak_from_this()](const json* result, const std::string& error) {
                       if (auto flow = self.lock()) flow->OnIntercepting(result != nullptr, error);
                     });
  }

  void OnIntercepting(bool ok, const std::string& error) {
    std::lock_guard lock(mutex_);
    if (closing_ || end_ || !connection_.lock()) return;
    if (!ok) {
      FailLocked(ErrorOutcome(kOAuthFlowFailed, "The sign-in page could not be opened: " + error));
      return;
    }
    NavigateLocked();
  }

  void NavigateLocked() {
    auto connection = connection_.lock();
    if (!connection) return;
    connection->Send("Page.navigate", json{{"url", secrets_.authorizationUrl}}, sessionId_,
                     [self = weak_from_this()](const json* result, const std::string& error) {
                       if (auto flow = self.lock()) flow->OnNavigated(result, error);
                     });
  }

  void OnNavigated(const json* result, const std::string& error) {
    std::lock_guard lock(mutex_);
    if (closing_ || end_) return;
    const std::string errorText = result ? result->value("errorText", "") : error;
    // As for a web view: the new tab's own start on about:blank can cancel the first
    // navigation, which would leave the flow waiting for a page that never comes.
    if (IsAbort(errorText) && !navigationRetried_) {
      navigationRetried_ = true;
      NavigateLocked();
      return;
    }
    if (errorText.empty() || IsAbort(errorText)) return;
    FailLocked(
        ErrorOutcome(kOAuthFlowFailed, "The sign-in page could not be opened: " + errorText));
  }

  void CaptureLocked(std::string_view url) {
    if (end_ || closing_) return;
    CloseLocked();
    RedirectAnswer answer = ReadRedirectAnswer(url, secrets_.state);
    switch (answer.kind) {
      case RedirectAnswer::Kind::ForeignState:
        // Any page can send the view to the app's address; what it carries is its own text.
        log_.Warning("A sign-in answer without this sign-in's state was refused");
        end_ = PageEnd{Cancelled(), {}};
        break;
      case RedirectAnswer::Kind::Error:
        end_ = PageEnd{ErrorOutcome(kOAuthFlowFailed, std::move(answer.message)), {}};
        break;
      case RedirectAnswer::Kind::Code:
        end_ = PageEnd{std::nullopt, std::move(answer.code)};
        break;
    }
  }

  void CloseLocked() {
    if (closing_) return;
    closing_ = true;
    focus_->SetPage(this, std::nullopt);
    CloseTarget(connection_.lock(), targetId_);
    targetId_.clear();
  }

  void FailLocked(OAuthFlowOutcome outcome) {
    if (end_) return;
    end_ = PageEnd{std::move(outcome), {}};
    CloseLocked();
  }

  const std::string redirectUri_;
  const FlowSecrets secrets_;
  const std::shared_ptr<AppFocus> focus_;
  const std::shared_ptr<PagePictures> pictures_;
  Log& log_;
  std::mutex mutex_;
  std::weak_ptr<DevToolsConnection> connection_;
  bool headless_ = true;
  std::string targetId_;
  std::string sessionId_;
  std::string committedUrl_;
  bool historyForgotten_ = false;
  bool navigationRetried_ = false;
  bool closing_ = false;
  std::optional<PageEnd> end_;
  bool delivered_ = false;
};

const PageEvent<FlowPage> FlowPage::kEvents[] = {
    {"Fetch.requestPaused", &FlowPage::OnRequestPaused},
    {"Page.frameRequestedNavigation", &FlowPage::OnNavigationRequested},
    {"Page.frameStartedNavigating", &FlowPage::OnNavigationRequested},
    {"Runtime.bindingCalled", &FlowPage::OnBindingCalled},
    {"Page.frameNavigated", &FlowPage::OnFrameNavigated},
    {"Page.loadEventFired", &FlowPage::OnLoadEventFired},
};

void FlowPage::OnEvent(const std::string& method, const json& params) {
  std::lock_guard lock(mutex_);
  if (!connection_.lock()) return;
  Dispatch<FlowPage>(kEvents, *this, method, params);
}

// The flow as the main thread holds it: the page first, then the exchange of its code.
class ChromiumOAuthFlow : public OAuthFlow {
 public:
  ChromiumOAuthFlow(std::shared_ptr<ChromiumBrowser> browser, HttpRequestFacility& http,
                    std::shared_ptr<FlowPage> page, TokenRequest grant)
      : claim_(std::move(browser)), http_(http), page_(std::move(page)), grant_(std::move(grant)) {}
  ~ChromiumOAuthFlow() override { page_->Cancel(); }
  ChromiumOAuthFlow(const ChromiumOAuthFlow&) = delete;
  ChromiumOAuthFlow& operator=(const ChromiumOAuthFlow&) = delete;

  void Start() {
    std::shared_ptr<DevToolsConnection> connection;
    try {
      connection = claim_.browser().Acquire();
    } catch (const std::exception& error) {
      page_->Fail(ErrorOutcome(kOAuthFlowFailed,
                               std::string("The browser could not be started: ") + error.what()));
      return;
    }
    claim_.Claim();
    page_->Open(connection);
  }

  std::optional<OAuthFlowOutcome> Poll() override {
    if (!exchange_) {
      auto end = page_->Poll();
      if (!end) return std::nullopt;
      if (end->failure) return end->failure;
      grant_.code = std::move(end->code);
      exchange_.emplace(http_, grant_);
      grant_.code.clear();
    }
    auto outcome = exchange_->Poll();
    if (outcome) exchange_.reset();
    return outcome;
  }

 private:
  BrowserClaim claim_;
  HttpRequestFacility& http_;
  std::shared_ptr<FlowPage> page_;
  TokenRequest grant_;  // all but the code, which the page yields
  std::optional<TokenExchange> exchange_;
};

}  // namespace

std::unique_ptr<OAuthFlow> StartOAuthFlow(std::shared_ptr<ChromiumBrowser> browser,
                                          HttpRequestFacility& http, Crypto& crypto,
                                          const OAuthFlowSettings& settings) {
  std::optional<OAuthFlowOutcome> failure;
  FlowSecrets secrets;
  for (const auto& required : kRequiredSettings) {
    if ((settings.*required.field).empty()) {
      failure = ErrorOutcome(kOAuthFlowFailed, std::string("The sign-in is not configured: the ") +
                                                   required.name + " is empty");
      break;
    }
  }
  if (!failure) {
    try {
      secrets = PrepareFlow(crypto, settings);
    } catch (const std::exception& error) {
      failure = ErrorOutcome(kOAuthFlowFailed,
                             std::string("The sign-in could not be prepared: ") + error.what());
    }
  }
  TokenRequest grant{
      settings.tokenEndpoint, {}, settings.redirectUri, settings.clientId, secrets.verifier};
  auto page = std::make_shared<FlowPage>(settings.redirectUri, std::move(secrets), browser->focus(),
                                         browser->pictures(), browser->log());
  auto flow = std::make_unique<ChromiumOAuthFlow>(std::move(browser), http, page, std::move(grant));
  if (failure) {
    page->Fail(std::move(*failure));
  } else {
    flow->Start();
  }
  return flow;
}

}  // namespace quillfen::backends
