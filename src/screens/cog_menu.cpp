/*
 * Runs the settings menu: at creation it chooses between the plain log-out button and the cog, and
 * its handlers then open the panel, log out or open the account-deletion page. Scene objects that
 * were not set are skipped, so a menu with parts left out still works.
 */
#include "screens/cog_menu.h"

#include "account/mistlark_api.h"
#include "engine/engine.h"
#include "engine/ui.h"

namespace quillfen {

namespace {

void SetActive(SceneObject* object, bool active) {
  if (object != nullptr) object->SetActive(active);
}

bool IsActive(const SceneObject* object) { return object != nullptr && object->activeSelf(); }

}  // namespace

void CogMenu::OnCreated() {
  SetActive(deleteAccountOption, false);
  // A configuration set in the scene wins over the search. If none is found the error is only
  // logged, as the choice below does not read it.
  if (configuration == nullptr) configuration = engine().FindFirstActive<Configuration>();
  if (configuration == nullptr) log_.Error("CogMenu doesn't have a configuration setup");
  const bool dropdown = forceDropdown || IsActive(deleteAccountOption);
  SetActive(dropDown, dropdown);
  SetActive(logoutTop, !dropdown);
  Reposition();
}

void CogMenu::Reposition() {
  if (options == nullptr) return;
  auto* rect = options->GetComponent<LayoutRect>();
  if (rect == nullptr) return;
  const float visible = IsActive(deleteAccountOption) ? 1.0f : 0.0f;
  // The height depends on the delete option: hidden gives -150, active would give -150 - 65 =
  // -215. The x set in the scene is kept.
  rect->localPosition = {rect->localPosition.x, -150.0f - 65.0f * visible, 0};
}

void CogMenu::ToggleMenu() {
  if (options != nullptr) options->SetActive(!options->activeSelf());
}

void CogMenu::LogOut() {
  log_.Info("Logging Out");
  // The cached session has to go before the login scene is built again, or that scene would still
  // find it in the same preferences.
  MistlarkAPI::ClearPrefs(preferences_);
  engine().LoadScene(0);
}

void CogMenu::DeleteAccount() {
  log_.Info("Delete Account");
  browser_.OpenURL(ACCOUNTDELETIONURL);
}

}  // namespace quillfen
