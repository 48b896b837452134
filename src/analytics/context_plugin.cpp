/*
 * Stamps each event with culture values read at that moment and SegmentAPI's shared sections, then
 * hands the same event on.
 */
#include "analytics/context_plugin.h"

#include "analytics/segment_api.h"

namespace quillfen {

AnalyticsEvent* ContextPlugin::Execute(AnalyticsEvent& event) {
  event.context.Add("locale", culture_.LocaleName());
  event.context.Add("timezone", culture_.TimeZoneName());
  for (const auto& [section, members] : SegmentAPI::globalContextData()) {
    event.context.Add(section, members);
  }
  return &event;
}

}  // namespace quillfen
