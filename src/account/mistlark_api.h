#pragma once
// The client of the account service: form POSTs and GETs under the configured API base URI,
// each announced on OnRequestStarted and handed back exactly once when it has finished — a
// POST to its caller's callback, a GET to OnResponseComplete. It never looks into a response.
//   api.StartRoutine(api.MakePostRequest(EventIds::GetRefreshBenefits, "auth/v1/token", form, "",
//                                        RequestHandler::Bind(this,
//                                        &Controller::OnRequestComplete)));
// The completed request is valid only during its delivery; receivers copy what they need.

#include <string>

#include "account/event_ids.h"
#include "account/form_data.h"
#include "config/configuration.h"
#include "engine/component.h"
#include "engine/handler.h"
#include "engine/routine.h"
#include "platform/http_request.h"
#include "platform/java_bridge.h"
#include "platform/log.h"
#include "platform/preferences.h"

namespace quillfen {

using RequestHandler = Handler<EventIds, const HttpRequest&>;

class MistlarkAPI : public Component {
 public:
  static constexpr int kPostTimeoutSeconds = 12;
  static constexpr int kGetTimeoutSeconds = 8;

  MistlarkAPI(HttpRequestFacility& http, PreferencesStore& preferences, Log& log)
      : http_(http), preferences_(preferences), log_(log) {}

  // Set in the scene; read only in the creation step (the configuration's object does not
  // survive scene changes, this one does).
  Configuration* config = nullptr;
  // The process-lived asset, taken from config at creation; nullptr when there was none.
  DemoAppConfig* appConfig = nullptr;

  // The live client; written only by the creation and destroyed steps.
  static inline MistlarkAPI* Instance = nullptr;
  static inline Event<> OnRequestStarted;
  static inline Event<EventIds, const HttpRequest&> OnResponseComplete;

  // Build a routine for the caller to start; nothing is sent before it is started. An empty
  // access token sends no Authorization header. An absent callback drops the outcome.
  Routine MakePostRequest(EventIds eventId, std::string endpoint, FormData postData,
                          std::string accessToken, RequestHandler callback = {});
  Routine MakeGetRequest(EventIds eventId, std::string endpoint, std::string accessToken);

  // Raises OnResponseComplete when it has subscribers. Static: it touches no client state,
  // so a GET routine may deliver through it without relying on its client.
  static void ProcessResult(EventIds eventId, const HttpRequest& request);

  // Deletes every session-cache entry, in ascending key order. The store is an argument
  // rather than a static pointer kept by the live client: every caller already holds the
  // store, and nothing can then reach a store whose owner has gone.
  static void ClearPrefs(PreferencesStore& preferences);

  // The silent sign-in: waits one frame, reads the companion app's refresh token through the
  // bridge and, when there is one, starts the refresh-token grant on Instance (the persistent
  // object), whose outcome reaches callback. No token: logged, nothing sent, no callback.
  // The bridge is an argument for the same reason as ClearPrefs's store.
  static Routine GetZEZODRefreshToken(JavaBridge& bridge, RequestHandler callback);

  HttpRequestFacility& http() const { return http_; }
  PreferencesStore& preferences() const { return preferences_; }
  Log& log() const { return log_; }

 protected:
  void OnCreated() override;
  void OnDestroyed() override;

 private:
  std::string RequestUrl(const std::string& endpoint) const;

  HttpRequestFacility& http_;
  PreferencesStore& preferences_;
  Log& log_;
};

}  // namespace quillfen
