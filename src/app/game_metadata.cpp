/*
 * Copies the product identity and the configured event source into the facade's global metadata,
 * with empty text for what is absent, so a DemoHelpers must exist first.
 */
#include "app/game_metadata.h"

#include "app/demo_helpers.h"

namespace quillfen {

void SetGameMetaData(SegmentAPI& analytics, const DemoAppConfig* appConfig) {
  analytics.SetGlobalMetaData(MetaDataKeyNames::GameId, DemoHelpers::ProductID.value_or(""));
  analytics.SetGlobalMetaData(MetaDataKeyNames::GameName, DemoHelpers::ProductName.value_or(""));
  analytics.SetGlobalMetaData(MetaDataKeyNames::EventSource,
                              appConfig != nullptr ? appConfig->segmentApiConfig.eventSource : "");
}

}  // namespace quillfen
