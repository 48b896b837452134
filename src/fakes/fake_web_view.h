#pragma once
// A web view platform that records what is asked of it. Tests answer the
// safe-browsing query, raise close requests and end OAuth flows by hand.
//   platform.views[0]->operations  // {"settings ...", "frame 0 0 1080 1920", "load ...", "show"}
//   platform.FinishFlow(0, {.token = token});

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_view.h"

namespace quillfen::fakes {

class FakeWebView : public WebView {
 public:
  void ApplySettings(const WebViewSettings& settings) override;
  void SetFrame(ScreenRect frame) override;
  void Load(const std::string& url, ShouldEncode encode) override;
  void Show() override;
  void Hide() override;
  std::vector<WebViewEvent> TakeEvents() override;

  std::vector<std::string> operations;  // in the order they were asked
  std::vector<WebViewEvent> pendingEvents;
  WebViewSettings settings;
  bool closed = false;  // set by the platform when the owner released the view
};

class FakeWebViewPlatform : public WebViewPlatform {
 public:
  void SetJavaScriptCanOpenWindowsAutomatically(bool allowed) override;
  bool IsSafeBrowsingSupported() override { return safeBrowsingSupported; }
  std::unique_ptr<WebView> CreateWebView() override;
  std::unique_ptr<OAuthFlow> StartAuthorizationCodeFlow(const OAuthFlowSettings& settings) override;

  // Ends the flow started index-th (from 0); throws when it is unknown, already
  // ended or cancelled by its owner.
  void FinishFlow(std::size_t index, OAuthFlowOutcome outcome);
  bool FlowCancelled(std::size_t index) const;

  bool safeBrowsingSupported = true;
  std::vector<bool> javaScriptCanOpenWindowsCalls;
  std::vector<std::shared_ptr<FakeWebView>> views;  // every view created, live or closed
  std::vector<OAuthFlowSettings> startedFlows;

 private:
  struct FlowState {
    std::optional<OAuthFlowOutcome> outcome;
    bool delivered = false;
    bool cancelled = false;
  };
  std::vector<std::shared_ptr<FlowState>> flows_;
};

}  // namespace quillfen::fakes
