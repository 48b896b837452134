/*
 * Carries calls to the web view platform and turns its reports into handler calls on the frame
 * step: one component drains its view's events, the other polls its running flow. A view is made
 * on first use and released on destruction, while a flow is held only from its start until its
 * outcome is taken.
 */
#include "engine/web_components.h"

#include <algorithm>

namespace quillfen {

void WebViewComponent::SetJavaScriptCanOpenWindowsAutomatically(bool allowed) {
  platform_.SetJavaScriptCanOpenWindowsAutomatically(allowed);
}

WebView& WebViewComponent::View() {
  // A call made before OnCreated already gets a view, and OnCreated then keeps that same one.
  if (!view_) view_ = platform_.CreateWebView();
  return *view_;
}

void WebViewComponent::OnCreated() { View(); }

void WebViewComponent::OnDestroyed() { view_.reset(); }

void WebViewComponent::ApplySettings(const WebViewSettings& settings) {
  View().ApplySettings(settings);
}

void WebViewComponent::SetFrame(ScreenRect frame) { View().SetFrame(frame); }

void WebViewComponent::Load(const std::string& url, ShouldEncode encode) {
  View().Load(url, encode);
}

void WebViewComponent::Show() {
  View().Show();
  shown_ = true;
}

void WebViewComponent::Hide() {
  View().Hide();
  shown_ = false;
}

bool WebViewComponent::RequestClose() {
  std::erase_if(shouldClose_, [](const ShouldClose& h) { return h.life.expired(); });
  // Walking a copy lets a handler add another without disturbing the loop.
  const auto handlers = shouldClose_;
  bool mayClose = true;
  for (const auto& handler : handlers) {
    // Life is tested again because an earlier handler may have destroyed a later one's owner. A
    // refusal does not end the loop: with answers false then true, both are asked and the view
    // stays shown.
    if (!handler.life.expired() && !handler.call(*this)) mayClose = false;
  }
  if (mayClose) Hide();
  return mayClose;
}

void WebViewComponent::OnFrame(double) {
  if (!view_) return;
  for (const auto& event : view_->TakeEvents()) {
    if (event.kind == WebViewEvent::Kind::CloseRequested) RequestClose();
  }
}

void OAuthFlowComponent::StartAuthenticationFlow() {
  flow_.reset();
  OAuthFlowSettings settings;
  settings.clientId = clientId;
  settings.redirectUri = redirectUri;
  settings.authorizationEndpoint = authorizationEndpoint;
  settings.tokenEndpoint = tokenEndpoint;
  settings.scope = scope;
  settings.responseType = responseType;
  settings.prompt = prompt;
  settings.useState = useState;
  settings.useCodeChallenge = useCodeChallenge;
  flow_ = platform_.StartAuthorizationCodeFlow(settings);
}

void OAuthFlowComponent::OnFrame(double) {
  if (!flow_) return;
  auto outcome = flow_->Poll();
  if (!outcome) return;
  flow_.reset();  // before the handlers, which may start the next flow
  if (outcome->token) {
    onTokenReceived.Raise(*outcome->token);
  } else {
    onAuthError.Raise(outcome->errorCode, outcome->errorMessage);
  }
}

}  // namespace quillfen
