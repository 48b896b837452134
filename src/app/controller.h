#pragma once
// The login scene's flow controller: the splash and launch sequence, the screens and the busy
// signal, the outcomes of the account service's requests, the session cache and the hand-over
// to the game scene.
//   auto& controller = controllerObject.AddComponent<Controller>(services...);
//   controller.config = &configuration; controller.LoadingView = &loading; ...

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "account/error_response.h"
#include "account/event_ids.h"
#include "account/jwt.h"
#include "analytics/segment_api.h"
#include "app/aes_encryption.h"
#include "app/controlled_view.h"
#include "config/configuration.h"
#include "config/data_keys.h"
#include "config/view_ids.h"
#include "engine/component.h"
#include "engine/routine.h"
#include "engine/scene_object.h"
#include "platform/http_request.h"
#include "platform/java_bridge.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/web_view.h"

namespace quillfen {

// A received access token that cannot become a session: nothing was stored. Its message is
// fixed, since the decoder's own may quote a piece of the token.
class UnusableTokenError : public std::runtime_error {
 public:
  UnusableTokenError() : std::runtime_error("The received token could not be used") {}
};

class Controller : public Component {
 public:
  Controller(PreferencesStore& preferences, Crypto& crypto, WebViewPlatform& webViews,
             JavaBridge& javaBridge, Log& log);

  // Set in the scene.
  Configuration* config = nullptr;
  SceneObject* LoadingView = nullptr;
  SceneObject* LoginView = nullptr;
  SceneObject* LoadSignal = nullptr;  // the busy indicator, inactive in the scene

  DemoAppConfig* appConfig = nullptr;  // taken from config when created
  std::map<ViewIds, SceneObject*> views;
  // Absent until the cache is initialised. Holds only AccessToken, AccountId and KavId.
  std::optional<std::map<DataKeys, std::string>> userData;
  SceneObject* currentView = nullptr;

  // Empty text until the cache holds the entry.
  std::string AccountId() const { return Entry(DataKeys::AccountId); }
  std::string KavAccountId() const { return Entry(DataKeys::KavId); }
  DemoAppConfig& demoAppConfig() const;

  // Control handlers of the scene.
  void DisplayLoginView();
  void OnLogoutClicked();
  void OnBackToLoginClicked();

  void DisplayBusySignal();
  void HideBusySignal();
  void DisplayView(ViewIds viewId);
  Routine DisplayViewDelayed(ViewIds viewId);
  void ProceedToGame();

  // Request outcomes: the request layer's events, the silent sign-in's callback and the login
  // screen's sign-in errors end here.
  void OnServiceCallStarted();
  void OnServiceCallComplete(EventIds eventId, const HttpRequest& request);
  void OAuth2LoginError(std::int64_t errorCode, const std::string& errorMessage);

  // The session cache.
  void InitUserCache();
  void ClearCache();
  void CheckForApplicationUpdate();
  void LoadPrevCachedData();
  // Fills the map from the token's claims and stores the session under a fresh IV. Throws when
  // the token cannot be decoded or lacks an account id; nothing is stored then.
  template <std::derived_from<JwtPayload> T>
  void CacheLoginResponse(const std::string& accessToken) {
    KeepToken(accessToken);
    KeepClaim(DataKeys::AccountId, Jwt::GetQXAccountId<T>(crypto_, accessToken));
    KeepClaim(DataKeys::KavId, Jwt::GetKavAccountId<T>(crypto_, accessToken));
    StoreSession();
  }
  // Completes an OAuth sign-in: caches, identifies, reports and goes on to the game. Throws
  // UnusableTokenError when the token cannot be cached; a later failure is not the token's.
  template <std::derived_from<JwtPayload> T>
  void OAuth2LogPlayerIn(const std::string& accessToken) {
    try {
      CacheLoginResponse<T>(accessToken);
    } catch (const std::exception&) {
      throw UnusableTokenError();
    }
    SignedIn();
  }

  Routine DisplaySplashScreen();

  static constexpr double kSplashSeconds = 3.0;
  static constexpr std::string_view kSafeBrowsingMessage =
      "TaviskError: Safe browsing is not enabled on this device. Please enable it in your "
      "mobile browser and try again.";

 protected:
  void OnCreated() override;
  void OnStarted() override;
  void OnDestroyed() override;
  void OnFocusChanged(bool hasFocus) override;
  void OnAppQuit() override;

 private:
  std::string Entry(DataKeys key) const;
  ControlledView& CurrentViewComponent() const;
  SegmentAPI& Analytics() const;
  const std::string& Key(MetaDataKeyNames key) const;

  void ProcessSuccessResponse(EventIds eventId, const HttpRequest& request);
  void ProcessErrorResponse(EventIds eventId, const HttpRequest& request);
  void ProcessError(EventIds eventId, const HttpRequest& request);
  void ProcessProtocolError(EventIds eventId, std::int64_t responseCode,
                            const std::string& responseJson, const std::string& error);
  void ProcessConnectionError(EventIds eventId, std::int64_t responseCode,
                              const std::string& error);
  void ProcessDataProcError(EventIds eventId, std::int64_t responseCode,
                            const std::string& responseJson, const std::string& error);
  void ProcessInProgressResponse(EventIds eventId, std::int64_t responseCode,
                                 const std::string& responseJson, const std::string& error);
  // A request that finished well but whose answer cannot become a session.
  void ReportUnusableResponse(std::int64_t responseCode);
  void ReportFailure(std::int64_t responseCode);

  // The steps of CacheLoginResponse: the token and each claim go into the map as they are
  // read, so a token that fails to decode leaves what was read so far in memory only.
  void KeepToken(const std::string& accessToken);
  void KeepClaim(DataKeys key, std::optional<std::string> value);
  void StoreSession();
  void SignedIn();
  void StartSilentSignIn();
  void RestoreSession(const std::string& ivText, const std::string& accessToken,
                      const std::string& accountId, const std::string& kavId);

  PreferencesStore& preferences_;
  Crypto& crypto_;
  WebViewPlatform& webViews_;
  JavaBridge& javaBridge_;
  Log& log_;
};

}  // namespace quillfen
