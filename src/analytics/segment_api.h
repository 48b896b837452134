#pragma once
// The one way the app reports analytics events: a surviving singleton component that names
// events by the vocabulary, merges the global metadata into every call and owns the client.
//   JsonObject props;
//   props.Add(SegmentAPI::Instance()->MetaDataKeys().at(MetaDataKeyNames::FailureReason), why);
//   SegmentAPI::Instance()->Track(Actions::LoginFailed, props);

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "analytics/vocabulary.h"
#include "config/configuration.h"
#include "engine/component.h"
#include "engine/routine.h"
#include "platform/analytics_client.h"
#include "platform/app_info.h"
#include "platform/culture.h"
#include "platform/json.h"
#include "platform/log.h"

namespace quillfen {

class SegmentAPI : public Component {
 public:
  using ContextData = std::map<std::string, JsonObject>;

  SegmentAPI(AnalyticsClientFactory& clientFactory, const AppInfoProvider& appInfo, Log& log,
             const Culture& culture);

  // The live facade, or nullptr while there is none.
  static SegmentAPI* Instance() { return instance_; }
  // The app, device, os and screen sections; empty until an enabled facade has started.
  static const ContextData& globalContextData() { return globalContextData_; }

  const std::map<MetaDataKeyNames, std::string>& MetaDataKeys() const { return metaDataKeys; }
  void MetaDataKeys(std::map<MetaDataKeyNames, std::string> keys) {
    metaDataKeys = std::move(keys);
  }
  const std::map<Actions, std::string>& ActionKeys() const { return actionKeys; }
  void ActionKeys(std::map<Actions, std::string> keys) { actionKeys = std::move(keys); }

  // The caller's objects are never changed: every call sends a new, merged object.
  void Track(Actions name);
  void Track(Actions name, const JsonObject& properties);
  void Screen(Actions title);
  void Screen(Actions title, const JsonObject& properties);
  void Identify(const std::string& userId);
  void Identify(const std::string& userId, const JsonObject& traits);
  void Group(const std::string& groupId);
  void Group(const std::string& groupId, const JsonObject& traits);

  // Routines for the caller to start: they send on the next frame, with the object as it is
  // then (shared, so members added meanwhile go too and the object outlives the caller).
  Routine TrackDelayed(Actions name, std::shared_ptr<JsonObject> properties = nullptr);
  Routine IdentifyDelayed(std::string userId, std::shared_ptr<JsonObject> traits = nullptr);

  // The first value set for a key stays.
  void SetGlobalMetaData(MetaDataKeyNames key, std::string_view value);
  // For a key not yet set; a key already present throws std::invalid_argument.
  void SetGlobalMetaData(MetaDataKeyNames key, int value);
  const JsonObject& GlobalMetaData() const { return globalMetaData; }

  bool IsEnabled() const { return analytics != nullptr; }

  // Settings, set in the scene.
  Configuration* config = nullptr;
  bool analyticsEnabled = false;

 protected:
  void OnCreated() override;
  void OnStarted() override;
  void OnDestroyed() override;

 private:
  void TrackWith(Actions name, const JsonObject* properties);
  void ScreenWith(Actions title, const JsonObject* properties);
  void IdentifyWith(const std::string& userId, const JsonObject* traits);
  void GroupWith(const std::string& groupId, const JsonObject* traits);
  JsonObject ApplyGlobalMetaData(const JsonObject* traits) const;
  void SetGlobalContextData();

  AnalyticsClientFactory& clientFactory_;
  const AppInfoProvider& appInfo_;
  Log& log_;
  const Culture& culture_;

  DemoAppConfig* appConfig = nullptr;
  std::unique_ptr<AnalyticsClient> analytics;
  std::map<MetaDataKeyNames, std::string> metaDataKeys;
  std::map<Actions, std::string> actionKeys;
  JsonObject globalMetaData;

  static inline SegmentAPI* instance_ = nullptr;
  static inline ContextData globalContextData_;
};

}  // namespace quillfen
