#include "account/mistlark_api.h"

#include <memory>
#include <utility>

#include "account/android_silent_login.h"
#include "config/data_keys.h"
#include "engine/scene_object.h"
#include "platform/errors.h"

namespace quillfen {

namespace {

constexpr const char* kFormContentType = "application/x-www-form-urlencoded";

void AddAuthorization(HttpRequestSpec& spec, const std::string& accessToken) {
  if (!accessToken.empty()) spec.headers.emplace_back("Authorization", "Bearer " + accessToken);
}

}  // namespace

void MistlarkAPI::OnCreated() {
  if (Instance != nullptr && Instance != this && !Instance->IsDestroyed()) {
    Destroy();
    return;
  }
  Instance = this;
  object().SurviveSceneChanges();
  appConfig = config != nullptr ? config->appConfig : nullptr;
}

void MistlarkAPI::OnDestroyed() {
  // A destroyed client must not stay reachable: the next one to be created (the next test's,
  // or after an engine teardown) becomes the instance instead of destroying itself.
  if (Instance == this) Instance = nullptr;
}

std::string MistlarkAPI::RequestUrl(const std::string& endpoint) const {
  if (appConfig == nullptr) throw InvalidArgumentError("MistlarkAPI has no configuration asset");
  // Plain concatenation: the base ends in "/" and endpoints have no leading "/".
  return appConfig->mistlarkApiConfig.apiUri + endpoint;
}

Routine MistlarkAPI::MakePostRequest(EventIds eventId, std::string endpoint, FormData postData,
                                     std::string accessToken, RequestHandler callback) {
  const std::string url = RequestUrl(endpoint);
  if (OnRequestStarted.HasSubscribers()) OnRequestStarted.Raise();

  HttpRequestSpec spec{
      .method = "POST",
      .url = url,
      .body = EncodeFormBody(postData),
      .contentType = kFormContentType,
      .timeoutSeconds = kPostTimeoutSeconds,
  };
  AddAuthorization(spec, accessToken);
  // Owned by this frame: released right after delivery, or when the routine is disposed
  // early, or while an exception from the callback unwinds it.
  std::unique_ptr<HttpRequest> request = http_.Send(std::move(spec));
  co_await WaitForRequest(*request);

  if (callback.IsAlive()) callback(eventId, *request);
  request.reset();
}

Routine MistlarkAPI::MakeGetRequest(EventIds eventId, std::string endpoint,
                                    std::string accessToken) {
  const std::string url = RequestUrl(endpoint);
  if (OnRequestStarted.HasSubscribers()) OnRequestStarted.Raise();

  HttpRequestSpec spec{.method = "GET", .url = url, .timeoutSeconds = kGetTimeoutSeconds};
  AddAuthorization(spec, accessToken);
  std::unique_ptr<HttpRequest> request = http_.Send(std::move(spec));
  co_await WaitForRequest(*request);

  ProcessResult(eventId, *request);
  request.reset();
}

void MistlarkAPI::ProcessResult(EventIds eventId, const HttpRequest& request) {
  if (OnResponseComplete.HasSubscribers()) OnResponseComplete.Raise(eventId, request);
}

void MistlarkAPI::ClearPrefs(PreferencesStore& preferences) { DeleteDataKeys(preferences); }

Routine MistlarkAPI::GetZEZODRefreshToken(JavaBridge& bridge, RequestHandler callback) {
  co_await WaitForFrame();  // nothing touches the bridge in the frame that starts this

  MistlarkAPI* api = Instance;
  if (api == nullptr || api->appConfig == nullptr) {
    throw InvalidArgumentError("The silent sign-in needs a configured MistlarkAPI instance");
  }
  // Read before the companion app is asked, as the grant will send it.
  const std::string clientId = api->appConfig->mistlarkApiConfig.androidClientId;
  const std::optional<std::string> token = AndroidSilentLogin::GetRefreshToken(bridge, api->log());
  if (!token || token->empty()) {
    api->log().Info("No refresh token received from ZEZOD");
    co_return;
  }
  api->log().Info("[SilentLogin] refresh token received; exchanging it at the token endpoint");

  FormData form;
  form.Set("client_id", clientId);
  form.Set("grant_type", "refresh_token");
  form.Set("refresh_token", *token);
  api->StartRoutine(api->MakePostRequest(EventIds::GetRefreshBenefits,
                                         api->appConfig->mistlarkApiConfig.tokenEndPoint,
                                         std::move(form), "", std::move(callback)));
}

}  // namespace quillfen
