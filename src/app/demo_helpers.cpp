/*
 * Copies the platform's application information into statics that outlive the component, and wipes
 * the stored session entries on request.
 */
#include "app/demo_helpers.h"

#include "config/data_keys.h"

namespace quillfen {

void DemoHelpers::OnCreated() {
  const ApplicationInfo info = appInfo_.Application();
  ProductID = info.identifier;
  ProductName = info.productName;
  ProductVersion = info.version;
}

void DemoHelpers::ClearPrefs() {
  DeleteDataKeys(preferences_);
  log_.Info("Cleared player prefs!");
}

}  // namespace quillfen
