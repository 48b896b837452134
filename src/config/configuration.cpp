/*
 * Hands the app's OAuth client id and redirect URI from the configuration asset to the login
 * scene's flow component, looking for it in the Login child of the Controller object and stopping
 * at the first null on the way.
 */
#include "config/configuration.h"

#include "engine/engine.h"
#include "engine/scene_object.h"
#include "engine/web_components.h"

namespace quillfen {

const std::string& MistlarkAPIConfig::redirectURL() {
  if (androidRedirectUri.empty()) androidRedirectUri = "qxqx" + androidClientId + "://auth";
  return androidRedirectUri;
}

void Configuration::OnCreated() {
  if (appConfig == nullptr) return;
  SceneObject* controller = engine().Find("Controller");
  if (controller == nullptr) return;
  SceneObject* login = controller->FindChild("Login");
  if (login == nullptr) return;
  auto* flow = login->GetComponent<OAuthFlowComponent>();
  if (flow == nullptr) return;
  flow->clientId = appConfig->mistlarkApiConfig.androidClientId;
  flow->redirectUri = appConfig->mistlarkApiConfig.redirectURL();
}

}  // namespace quillfen
