#pragma once
// The metadata that rides along with every analytics event from here on: the game's id and
// name from the product identity, and the event source of the configuration (empty without
// one). The first value set for a key stays, so a later call changes nothing.
//   SetGameMetaData(*SegmentAPI::Instance(), appConfig);

#include "analytics/segment_api.h"
#include "config/configuration.h"

namespace quillfen {

void SetGameMetaData(SegmentAPI& analytics, const DemoAppConfig* appConfig);

}  // namespace quillfen
