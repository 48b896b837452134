#include "fakes/capturing_analytics.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quillfen::fakes {

CapturingAnalyticsClient::CapturingAnalyticsClient(std::shared_ptr<AnalyticsRecording> recording)
    : recording_(std::move(recording)) {}

void CapturingAnalyticsClient::Track(std::string event, JsonObject properties) {
  AnalyticsEvent e;
  e.type = AnalyticsEventType::Track;
  e.name = std::move(event);
  e.properties = std::move(properties);
  Process(std::move(e));
}

void CapturingAnalyticsClient::Screen(std::string title, std::string category,
                                      JsonObject properties) {
  AnalyticsEvent e;
  e.type = AnalyticsEventType::Screen;
  e.name = std::move(title);
  e.category = std::move(category);
  e.properties = std::move(properties);
  Process(std::move(e));
}

void CapturingAnalyticsClient::Identify(std::string userId, JsonObject traits) {
  AnalyticsEvent e;
  e.type = AnalyticsEventType::Identify;
  e.userId = std::move(userId);
  e.traits = std::move(traits);
  Process(std::move(e));
}

void CapturingAnalyticsClient::Group(std::string groupId, JsonObject traits) {
  AnalyticsEvent e;
  e.type = AnalyticsEventType::Group;
  e.groupId = std::move(groupId);
  e.traits = std::move(traits);
  Process(std::move(e));
}

void CapturingAnalyticsClient::Add(std::unique_ptr<AnalyticsPlugin> plugin) {
  if (!plugin) throw std::invalid_argument("CapturingAnalyticsClient::Add: no plugin");
  recording_->pluginStages.push_back(plugin->Stage());
  plugins_.push_back(std::move(plugin));
}

JsonObject CapturingAnalyticsClient::LibraryContext() {
  JsonObject library;
  library.Add("name", "quillfen-capturing-analytics");
  library.Add("version", "1.0.0");
  return library;
}

void CapturingAnalyticsClient::Process(AnalyticsEvent event) {
  event.context.Add("library", LibraryContext());
  std::vector<AnalyticsPlugin*> ordered;
  for (const auto& plugin : plugins_) ordered.push_back(plugin.get());
  // Stable, so plugins of one stage run in the order they were added.
  std::stable_sort(
      ordered.begin(), ordered.end(),
      [](const AnalyticsPlugin* a, const AnalyticsPlugin* b) { return a->Stage() < b->Stage(); });
  AnalyticsEvent* current = &event;
  for (AnalyticsPlugin* plugin : ordered) {
    current = plugin->Execute(*current);
    if (current == nullptr) {
      ++recording_->dropped;
      return;
    }
  }
  recording_->events.push_back(*current);
}

std::unique_ptr<AnalyticsClient> CapturingAnalyticsFactory::Create(
    AnalyticsClientConfiguration configuration) {
  auto recording = std::make_shared<AnalyticsRecording>();
  recording->configuration = std::move(configuration);
  recordings_.push_back(recording);
  return std::make_unique<CapturingAnalyticsClient>(std::move(recording));
}

AnalyticsRecording& CapturingAnalyticsFactory::Last() const {
  if (recordings_.empty())
    throw std::logic_error("CapturingAnalyticsFactory: no client was created");
  return *recordings_.back();
}

}  // namespace quillfen::fakes
