#pragma once
// The settings menu: a plain log-out button, or a cog that opens a panel of options (log out,
// delete the account). Its handlers are bound to the menu's buttons in the scene.

#include <string>

#include "config/configuration.h"
#include "engine/component.h"
#include "engine/scene_object.h"
#include "platform/app_info.h"
#include "platform/log.h"
#include "platform/preferences.h"

namespace quillfen {

class CogMenu : public Component {
 public:
  CogMenu(PreferencesStore& preferences, UrlOpener& browser, Log& log)
      : preferences_(preferences), browser_(browser), log_(log) {}

  SceneObject* dropDown = nullptr;   // the cog button
  SceneObject* logoutTop = nullptr;  // the plain log-out button in the cog's place
  bool forceDropdown = false;
  SceneObject* options = nullptr;  // the panel; carries a layout rectangle
  SceneObject* deleteAccountOption = nullptr;
  Configuration* configuration = nullptr;  // set in the scene, else found when created

  // The account-deletion form; a deployment setting.
  std::string ACCOUNTDELETIONURL;

  void ToggleMenu();
  // Clears the cached session and loads the login scene afresh.
  void LogOut();
  void DeleteAccount();

 protected:
  void OnCreated() override;

 private:
  void Reposition();

  PreferencesStore& preferences_;
  UrlOpener& browser_;
  Log& log_;
};

}  // namespace quillfen
