/*
 * Tracks the app's opening when the loading screen starts, and removes the loading caption when an
 * error is shown in its place. Both build on the common View, which supplies analytics, the
 * controller pointer and the error display.
 */
#include "screens/loading_view.h"

#include "analytics/segment_api.h"
#include "app/controller.h"
#include "app/demo_helpers.h"
#include "engine/scene_object.h"

namespace quillfen {

void LoadingView::OnCreated() {
  View::OnCreated();
  viewId = ViewIds::Loading;
}

// Product name and version fall back to empty text when unset, as does the account id without a
// controller, so the event carries the same properties either way.
void LoadingView::OnStarted() {
  SegmentAPI& analytics = Analytics();
  const auto& keys = analytics.MetaDataKeys();
  JsonObject properties;
  properties.Add(keys.at(MetaDataKeyNames::FromBackground), false);
  properties.Add(keys.at(MetaDataKeyNames::Version), DemoHelpers::ProductVersion.value_or(""));
  properties.Add(keys.at(MetaDataKeyNames::UserName),
                 controller != nullptr ? controller->AccountId() : std::string());
  properties.Add(keys.at(MetaDataKeyNames::GameName), DemoHelpers::ProductName.value_or(""));
  analytics.Track(Actions::ApplicationOpened, properties);
}

void LoadingView::PopulateWithError(EventIds eventId, std::int64_t responseCode,
                                    const ErrorResponse& errorResponse) {
  View::PopulateWithError(eventId, responseCode, errorResponse);
  // Nothing in this class shows the caption again, so it stays hidden after the first error.
  if (loadingText != nullptr) loadingText->object().SetActive(false);
}

}  // namespace quillfen
