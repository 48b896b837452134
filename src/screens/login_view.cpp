/*
 * Starts the OAuth flow for sign-in or account creation and handles its outcome. Both buttons go
 * through StartFlow, which tracks the click, raises the dimmer and starts the web view; the flow
 * component later calls one of the On... handlers, which lower the dimmer. A token or a genuine
 * sign-in error goes to the controller, while a cancellation ends here.
 */
#include "screens/login_view.h"

#include "account/jwt_payload.h"
#include "analytics/segment_api.h"
#include "app/controller.h"
#include "app/demo_helpers.h"
#include "engine/scene_object.h"
#include "platform/log.h"

namespace quillfen {

void LoginView::OnCreated() {
  View::OnCreated();
  viewId = ViewIds::Login;
  SetDimmer(false);
  // The flow component is required: it is used below without a null check. Its endpoints are
  // overwritten from the configuration, whatever the scene had set.
  if (webView == nullptr) webView = object().GetComponent<OAuthFlowComponent>();
  const MistlarkAPIConfig& api = Owner().demoAppConfig().mistlarkApiConfig;
  webView->tokenEndpoint = api.tokenURL();
  webView->authorizationEndpoint = api.loginURL();
}

void LoginView::SetDimmer(bool shown) {
  if (dimmer != nullptr) dimmer->object().SetActive(shown);
}

void LoginView::DisplayLoginWebView() { StartFlow(Actions::LoginSelected, loginText, ""); }

void LoginView::OpenCreateAccountURL() {
  StartFlow(Actions::RegistrationSelected, createAccountText,
            std::string(MistlarkAPIConfig::registerPrompt));
}

// The dimmer goes up before the flow starts. In the other order, an outcome reported during the
// start would lower it first and the screen would then stay covered.
void LoginView::StartFlow(Actions action, const Text* label, std::string prompt) {
  SegmentAPI& analytics = Analytics();
  const auto& keys = analytics.MetaDataKeys();
  JsonObject properties;
  properties.Add(keys.at(MetaDataKeyNames::UserName), "");
  properties.Add(keys.at(MetaDataKeyNames::GameName), DemoHelpers::ProductName.value_or(""));
  properties.Add(keys.at(MetaDataKeyNames::TextOfButtonOrLink),
                 label != nullptr ? label->text : std::string());
  properties.Add(keys.at(MetaDataKeyNames::PageOrScreen), "login");
  analytics.Track(action, properties);
  SetDimmer(true);
  // Set on every start because the component is reused: the empty prompt of a sign-in clears the
  // one left by an earlier account creation.
  webView->prompt = std::move(prompt);
  webView->StartAuthenticationFlow();
}

void LoginView::OnTokenReceived(const OAuthToken& token) {
  log().Info("Token received");
  try {
    Owner().OAuth2LogPlayerIn<JwtPayload>(token.accessToken);
  } catch (const UnusableTokenError&) {
    // No claims or an undecodable token: nothing was stored, and the member may try again.
    // Whatever fails after the session was stored (the hand-over to the game) is not the
    // token's fault and goes to the frame loop.
    SetDimmer(false);
    log().Error("The received token could not be used; no session is stored.");
    // There is no server error to quote here, so -1 stands in as the code, both in the analytics
    // report and in the message on the screen.
    ReportError(-1);
    PopulateWithError(EventIds::Login, -1, std::string(kUnusableTokenMessage));
    return;
  }
  SetDimmer(false);
}

void LoginView::OnRefreshTokenReceived(const OAuthToken&) {
  log().Info("Refresh token received");
  SetDimmer(false);
}

void LoginView::OnAuthError(std::int64_t errorCode, const std::string& errorMessage) {
  SetDimmer(false);
  // Closing the sign-in page is a choice, not a failure: it is neither reported to analytics nor
  // shown as an error.
  if (errorCode == USERCANCELLEDERROR) {
    log().Info("User cancelled login");
    return;
  }
  // The message comes from the sign-in page's redirect: outside text, cut in the log.
  log().Info("Error happened: " + std::to_string(errorCode) + " " + LogValue(errorMessage));
  ReportError(errorCode);
  Owner().OAuth2LoginError(errorCode, errorMessage);
}

// Logged and reported like a sign-in error, but not handed to the controller, so this handler puts
// no message on the screen.
void LoginView::OnRefreshError(std::int64_t errorCode, const std::string& errorMessage) {
  SetDimmer(false);
  log().Info("Error happened in refresh token: " + std::to_string(errorCode) + " " +
             LogValue(errorMessage));
  ReportError(errorCode);
}

void LoginView::ReportError(std::int64_t errorCode) {
  SegmentAPI& analytics = Analytics();
  const auto& keys = analytics.MetaDataKeys();
  JsonObject properties;
  properties.Add(keys.at(MetaDataKeyNames::UserName), "");
  properties.Add(keys.at(MetaDataKeyNames::GameName), DemoHelpers::ProductName.value_or(""));
  // Text here, unlike the controller's own report of a failed request.
  properties.Add(keys.at(MetaDataKeyNames::ErrorId), std::to_string(errorCode));
  analytics.Track(Actions::ApplicationErrored, properties);
}

}  // namespace quillfen
