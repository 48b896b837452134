#pragma once
// The deployment's configuration assets (account service, analytics, game scene) and the
// scene component through which the login scene reaches them.
//   api.config = &configurationComponent;  api.config->appConfig->mistlarkApiConfig.tokenURL();

#include <string>
#include <string_view>
#include <utility>

#include "engine/component.h"

namespace quillfen {

// The account service's addresses and this app's OAuth client. The base URIs end in "/" and
// the endpoint paths have no leading "/": they are joined as plain text.
class MistlarkAPIConfig {
 public:
  // The settings an asset may fix that nothing else reads directly.
  struct PrivateSettings {
    std::string authorizeEndPoint = "authorize";
    std::string iosRedirectUri{};
    std::string androidRedirectUri{};  // empty: derived from the client id on first use
  };

  // The prompt that opens account creation instead of sign-in.
  static constexpr std::string_view registerPrompt = "register";

  MistlarkAPIConfig() = default;
  explicit MistlarkAPIConfig(PrivateSettings settings)
      : authorizeEndPoint(std::move(settings.authorizeEndPoint)),
        iosRedirectUri(std::move(settings.iosRedirectUri)),
        androidRedirectUri(std::move(settings.androidRedirectUri)) {}

  std::string apiUri;
  std::string ssoUri;

 private:
  std::string authorizeEndPoint = "authorize";

 public:
  std::string tokenEndPoint = "auth/v1/token";
  std::string iosClientId;

 private:
  std::string iosRedirectUri;

 public:
  std::string androidClientId;

  std::string loginURL() const { return ssoUri + authorizeEndPoint; }
  std::string tokenURL() const { return apiUri + tokenEndPoint; }
  const std::string& clientId() const { return androidClientId; }
  // Derived once and stored: a later change of the client id does not change it.
  const std::string& redirectURL();

 private:
  std::string androidRedirectUri;
};

struct SegmentAPIConfig {
  std::string eventSource;
  std::string writeKey;
  int flushAt = 1;
  int flushInterval = 10;
};

struct DemoAppConfig {
  MistlarkAPIConfig mistlarkApiConfig;
  SegmentAPIConfig segmentApiConfig;
  std::string gameSceneName;
};

// When created, gives the login screen's OAuth flow component this app's client id and
// redirect URI; a missing asset, object or component leaves the flow's own values.
class Configuration : public Component {
 public:
  // The process-lived asset; nullptr while unset.
  DemoAppConfig* appConfig = nullptr;

 protected:
  void OnCreated() override;
};

}  // namespace quillfen
