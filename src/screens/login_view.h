#pragma once
// The login screen: sign-in and account creation, both through the web view's OAuth flow
// component, whose outcome goes to the controller.
//   flow.onTokenReceived.Subscribe(Handler<const OAuthToken&>::Bind(&login,
//                                                                  &LoginView::OnTokenReceived));

#include <cstdint>
#include <string>

#include "analytics/vocabulary.h"
#include "engine/ui.h"
#include "engine/web_components.h"
#include "screens/view.h"

namespace quillfen {

class LoginView : public View {
 public:
  using View::View;

  static constexpr std::int64_t USERCANCELLEDERROR = -999;

  OAuthFlowComponent* webView = nullptr;  // set in the scene, else the one on this object
  Image* dimmer = nullptr;                // shown while a flow runs
  Text* loginText = nullptr;              // may be absent
  Text* createAccountText = nullptr;      // may be absent

  // Bound to the sign-in and create-account controls.
  void DisplayLoginWebView();
  void OpenCreateAccountURL();

  // Bound to the flow component's four events.
  void OnTokenReceived(const OAuthToken& token);
  void OnAuthError(std::int64_t errorCode, const std::string& errorMessage);
  void OnRefreshTokenReceived(const OAuthToken& token);
  void OnRefreshError(std::int64_t errorCode, const std::string& errorMessage);

  // What the screen shows when the controller cannot use a received token.
  static constexpr const char* kUnusableTokenMessage =
      "The sign-in could not be completed. Please try again.";

 protected:
  void OnCreated() override;

 private:
  void StartFlow(Actions action, const Text* label, std::string prompt);
  void ReportError(std::int64_t errorCode);
  void SetDimmer(bool shown);
};

}  // namespace quillfen
