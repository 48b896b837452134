#pragma once
// The installed app's identity (package identifier, product name, version), filled from the
// platform's application information when the component is created, before anything starts.
//   log.Info(DemoHelpers::ProductName.value_or(""));

#include <optional>
#include <string>

#include "engine/component.h"
#include "platform/app_info.h"
#include "platform/log.h"
#include "platform/preferences.h"

namespace quillfen {

class DemoHelpers : public Component {
 public:
  // Null until a DemoHelpers has been created; never cleared.
  static inline std::optional<std::string> ProductID, ProductName, ProductVersion;

  DemoHelpers(const AppInfoProvider& appInfo, PreferencesStore& preferences, Log& log)
      : appInfo_(appInfo), preferences_(preferences), log_(log) {}

  // For a control in a scene: wipes the cached session and says so in the log.
  void ClearPrefs();

 protected:
  void OnCreated() override;

 private:
  const AppInfoProvider& appInfo_;
  PreferencesStore& preferences_;
  Log& log_;
};

// An empty placeholder component.
class GameStub : public Component {};

}  // namespace quillfen
