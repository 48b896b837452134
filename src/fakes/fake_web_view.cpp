/*
 * Records web view calls as text lines and lets a test decide when events arrive and sign-in flows
 * end. The platform and the code under test share ownership of each view record and flow state, so
 * a test can still inspect them after the owner has let go. The owner holds thin wrappers whose
 * destructors mark the shared record as closed or, where it applies, cancelled. Views and flows
 * are kept in creation order, which gives the indexes tests use.
 */
#include "fakes/fake_web_view.h"

#include <stdexcept>
#include <utility>

namespace quillfen::fakes {

namespace {

std::string Describe(const WebViewSettings& s) {
  auto flag = [](bool b) { return b ? "1" : "0"; };
  return std::string("settings fileAccess=") + flag(s.allowFileAccess) +
         " spinner=" + flag(s.showSpinnerWhileLoading) +
         " thirdPartyCookies=" + flag(s.acceptThirdPartyCookies) +
         " fileAccessFromFileURLs=" + flag(s.allowFileAccessFromFileURLs) +
         " multipleWindows=" + flag(s.supportMultipleWindows) +
         " jsOpensWindows=" + flag(s.javaScriptCanOpenWindows);
}

// Hands the owner a view whose record the platform keeps after the owner lets go.
class OwnedView : public WebView {
 public:
  explicit OwnedView(std::shared_ptr<FakeWebView> view) : view_(std::move(view)) {}
  // Only marks the record; the FakeWebView lives on through the platform's views list.
  ~OwnedView() override { view_->closed = true; }
  void ApplySettings(const WebViewSettings& s) override { view_->ApplySettings(s); }
  void SetFrame(ScreenRect f) override { view_->SetFrame(f); }
  void Load(const std::string& url, ShouldEncode e) override { view_->Load(url, e); }
  void Show() override { view_->Show(); }
  void Hide() override { view_->Hide(); }
  std::vector<WebViewEvent> TakeEvents() override { return view_->TakeEvents(); }

 private:
  std::shared_ptr<FakeWebView> view_;
};

}  // namespace

void FakeWebView::ApplySettings(const WebViewSettings& s) {
  // The field keeps just the latest settings, while the operations log keeps one line per call.
  settings = s;
  operations.push_back(Describe(s));
}

void FakeWebView::SetFrame(ScreenRect f) {
  operations.push_back("frame " + std::to_string(f.x) + " " + std::to_string(f.y) + " " +
                       std::to_string(f.width) + " " + std::to_string(f.height));
}

void FakeWebView::Load(const std::string& url, ShouldEncode encode) {
  // The URL is logged as given, without encoding: "a b" becomes "load a b" with Yes and "load-raw
  // a b" otherwise.
  operations.push_back(std::string(encode == ShouldEncode::Yes ? "load " : "load-raw ") + url);
}

void FakeWebView::Show() { operations.push_back("show"); }

void FakeWebView::Hide() { operations.push_back("hide"); }

// Hands over the queued events and leaves the queue empty, so each event is delivered once.
std::vector<WebViewEvent> FakeWebView::TakeEvents() { return std::exchange(pendingEvents, {}); }

void FakeWebViewPlatform::SetJavaScriptCanOpenWindowsAutomatically(bool allowed) {
  javaScriptCanOpenWindowsCalls.push_back(allowed);
}

std::unique_ptr<WebView> FakeWebViewPlatform::CreateWebView() {
  auto view = std::make_shared<FakeWebView>();
  views.push_back(view);
  return std::make_unique<OwnedView>(view);
}

namespace {

class FakeFlow : public OAuthFlow {
 public:
  explicit FakeFlow(std::shared_ptr<void> state,
                    std::function<std::optional<OAuthFlowOutcome>()> poll,
                    std::function<void()> cancel)
      : state_(std::move(state)), poll_(std::move(poll)), cancel_(std::move(cancel)) {}
  // Runs on every destruction, even after a normal end; the callback decides whether that counts
  // as a cancellation.
  ~FakeFlow() override { cancel_(); }
  std::optional<OAuthFlowOutcome> Poll() override { return poll_(); }

 private:
  std::shared_ptr<void> state_;
  std::function<std::optional<OAuthFlowOutcome>()> poll_;
  std::function<void()> cancel_;
};

}  // namespace

std::unique_ptr<OAuthFlow> FakeWebViewPlatform::StartAuthorizationCodeFlow(
    const OAuthFlowSettings& settings) {
  // startedFlows and flows_ grow together, so one index finds both the settings and the state of a
  // flow.
  startedFlows.push_back(settings);
  auto state = std::make_shared<FlowState>();
  flows_.push_back(state);
  return std::make_unique<FakeFlow>(
      state,
      [state]() -> std::optional<OAuthFlowOutcome> {
        // Gives the outcome to one poll only; polls before the end and after delivery get nothing.
        if (!state->outcome || state->delivered) return std::nullopt;
        state->delivered = true;
        return state->outcome;
      },
      [state] {
        // A flow that was finished but never polled still counts as cancelled, because its owner
        // did not see the outcome.
        if (!state->delivered) state->cancelled = true;
      });
}

void FakeWebViewPlatform::FinishFlow(std::size_t index, OAuthFlowOutcome outcome) {
  if (index >= flows_.size())
    throw std::logic_error("FinishFlow: no flow was started at this index");
  auto& state = *flows_[index];
  // Checked before cancellation, so a flow that ended and was then dropped unpolled reports that
  // it has already ended.
  if (state.outcome) throw std::logic_error("FinishFlow: this flow has already ended");
  if (state.cancelled) throw std::logic_error("FinishFlow: the owner cancelled this flow");
  state.outcome = std::move(outcome);
}

bool FakeWebViewPlatform::FlowCancelled(std::size_t index) const {
  // An unknown index gives false, whereas FinishFlow throws for it.
  return index < flows_.size() && flows_[index]->cancelled;
}

}  // namespace quillfen::fakes
