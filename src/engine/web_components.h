#pragma once
// Scene components over the web view platform: a web view, and the OAuth 2.0
// authorisation-code flow component. Both deliver what the platform reports on the
// main thread, in their per-frame step.
//   flow.onTokenReceived.Subscribe(Handler<const OAuthToken&>::Bind(this,
//   &LoginView::OnTokenReceived)); flow.StartAuthenticationFlow();

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/handler.h"
#include "platform/web_view.h"

namespace quillfen {

class WebViewComponent : public Component {
 public:
  explicit WebViewComponent(WebViewPlatform& platform) : platform_(platform) {}

  void SetJavaScriptCanOpenWindowsAutomatically(bool allowed);
  void ApplySettings(const WebViewSettings& settings);
  void SetFrame(ScreenRect frame);
  void Load(const std::string& url, ShouldEncode encode = ShouldEncode::Yes);
  void Show();
  void Hide();

  // A should-close handler answers whether the view may close; it lives as long as
  // its component. The view closes only when every live handler agrees.
  template <typename C>
  void AddShouldCloseHandler(C* owner, bool (C::*method)(WebViewComponent&)) {
    shouldClose_.push_back({LifeOf(*owner), [owner, method](WebViewComponent& view) {
                              return (owner->*method)(view);
                            }});
  }
  std::size_t ShouldCloseHandlerCount() const { return shouldClose_.size(); }

  // The back key or a close request: returns whether the view closed (was hidden).
  bool RequestClose();
  bool IsShown() const { return shown_; }

 protected:
  void OnCreated() override;
  void OnDestroyed() override;
  void OnFrame(double deltaSeconds) override;

 private:
  struct ShouldClose {
    std::weak_ptr<const void> life;
    std::function<bool(WebViewComponent&)> call;
  };
  WebView& View();

  WebViewPlatform& platform_;
  std::unique_ptr<WebView> view_;
  std::vector<ShouldClose> shouldClose_;
  bool shown_ = false;
};

class OAuthFlowComponent : public Component {
 public:
  explicit OAuthFlowComponent(WebViewPlatform& platform) : platform_(platform) {}

  // Settings, written by the scene and by the screens before a start.
  std::string clientId;
  std::string redirectUri;
  std::string authorizationEndpoint;
  std::string tokenEndpoint;
  std::string scope;
  std::string responseType = "code";
  std::string prompt;
  bool useState = true;
  bool useCodeChallenge = true;

  Event<const OAuthToken&> onTokenReceived;
  Event<std::int64_t, const std::string&> onAuthError;
  Event<const OAuthToken&> onRefreshTokenReceived;
  Event<std::int64_t, const std::string&> onRefreshError;

  // Starts a flow with the current settings; a flow still running is cancelled.
  void StartAuthenticationFlow();
  bool IsRunning() const { return static_cast<bool>(flow_); }

 protected:
  void OnDestroyed() override { flow_.reset(); }
  void OnFrame(double deltaSeconds) override;

 private:
  WebViewPlatform& platform_;
  std::unique_ptr<OAuthFlow> flow_;
};

}  // namespace quillfen
