/*
 * Builds the event for each kind of client call and passes events through the plugins, one stage
 * per Run call. The builders fill only the fields of their own kind. Run hands one pointer from
 * plugin to plugin, so each sees what the plugins before it changed or returned.
 */
#include "platform/analytics_client.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace quillfen {

AnalyticsEvent TrackEvent(std::string event, JsonObject properties) {
  AnalyticsEvent e;
  e.type = AnalyticsEventType::Track;
  e.name = std::move(event);
  e.properties = std::move(properties);
  return e;
}

AnalyticsEvent ScreenEvent(std::string title, std::string category, JsonObject properties) {
  AnalyticsEvent e;
  e.type = AnalyticsEventType::Screen;
  e.name = std::move(title);
  e.category = std::move(category);
  e.properties = std::move(properties);
  return e;
}

AnalyticsEvent IdentifyEvent(std::string userId, JsonObject traits) {
  AnalyticsEvent e;
  e.type = AnalyticsEventType::Identify;
  e.userId = std::move(userId);
  e.traits = std::move(traits);
  return e;
}

AnalyticsEvent GroupEvent(std::string groupId, JsonObject traits) {
  AnalyticsEvent e;
  e.type = AnalyticsEventType::Group;
  e.groupId = std::move(groupId);
  e.traits = std::move(traits);
  return e;
}

void AnalyticsPluginStages::Add(std::unique_ptr<AnalyticsPlugin> plugin) {
  if (!plugin) throw std::invalid_argument("AnalyticsClient::Add: no plugin");
  // The index is worked out before push_back takes the pointer over, so the plugin can still be
  // asked for its stage.
  plugins_[static_cast<int>(plugin->Stage())].push_back(std::move(plugin));
}

bool AnalyticsPluginStages::Run(PluginStage stage, AnalyticsEvent*& event) {
  for (const auto& plugin : plugins_[static_cast<int>(stage)]) {
    // Kept so that a plugin that fails half-way leaves no trace on the event.
    AnalyticsEvent before = *event;
    AnalyticsEvent* next = nullptr;
    try {
      next = plugin->Execute(*event);
    } catch (const std::exception& e) {
      *event = std::move(before);
      // insert reports true only for an address not yet in the set, which limits the logging to
      // once per plugin.
      if (failed_.insert(plugin.get()).second) {
        log_.Error("An analytics plugin failed; events pass it unchanged: " + LogValue(e.what()));
      }
      continue;
    }
    // On a drop, the caller's pointer stays at the event this plugin was given, not at null.
    if (next == nullptr) return false;
    // Only the pointer is kept, so a different event returned here must outlive its use by later
    // plugins and the caller.
    event = next;
  }
  return true;
}

}  // namespace quillfen
