#include "app/demo_helpers.h"

#include "account/mistlark_api.h"

namespace quillfen {

void DemoHelpers::OnCreated() {
  const ApplicationInfo info = appInfo_.Application();
  ProductID = info.identifier;
  ProductName = info.productName;
  ProductVersion = info.version;
}

void DemoHelpers::ClearPrefs() {
  MistlarkAPI::ClearPrefs(preferences_);
  log_.Info("Cleared player prefs!");
}

}  // namespace quillfen
