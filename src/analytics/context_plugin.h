#pragma once
// Adds the locale, the time zone and the app, device, os and screen sections collected at
// the facade's start to the context of every event, ahead of the client's other stages.
//   client->Add(std::make_unique<ContextPlugin>(culture));

#include "platform/analytics_client.h"
#include "platform/culture.h"

namespace quillfen {

class ContextPlugin : public AnalyticsPlugin {
 public:
  explicit ContextPlugin(const Culture& culture) : culture_(culture) {}

  PluginStage Stage() const override { return PluginStage::Before; }
  // May run on a client worker: it only reads the context map, which is complete before the
  // client exists and is not written while it lives.
  AnalyticsEvent* Execute(AnalyticsEvent& event) override;

 private:
  const Culture& culture_;
};

}  // namespace quillfen
