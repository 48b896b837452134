/*
 * Runs each analytics call through the plugin stages at once and keeps the result in a recording
 * shared by client and factory. The four event methods each build an event and hand it to Process,
 * which either appends it or counts it as dropped. The factory holds its own pointer to each
 * recording, so results stay readable after the client is gone.
 */
#include "fakes/capturing_analytics.h"

#include <stdexcept>
#include <utility>

namespace quillfen::fakes {

// The member recording_ is declared before stages_, so it is already set when stages_ takes its
// log; the parameter has been moved from by then.
CapturingAnalyticsClient::CapturingAnalyticsClient(std::shared_ptr<AnalyticsRecording> recording)
    : recording_(std::move(recording)), stages_(recording_->log) {}

void CapturingAnalyticsClient::Track(std::string event, JsonObject properties) {
  Process(TrackEvent(std::move(event), std::move(properties)));
}

void CapturingAnalyticsClient::Screen(std::string title, std::string category,
                                      JsonObject properties) {
  Process(ScreenEvent(std::move(title), std::move(category), std::move(properties)));
}

void CapturingAnalyticsClient::Identify(std::string userId, JsonObject traits) {
  Process(IdentifyEvent(std::move(userId), std::move(traits)));
}

void CapturingAnalyticsClient::Group(std::string groupId, JsonObject traits) {
  Process(GroupEvent(std::move(groupId), std::move(traits)));
}

void CapturingAnalyticsClient::Add(std::unique_ptr<AnalyticsPlugin> plugin) {
  // Taken before the move empties the pointer. The stage is noted only after the plugin was
  // accepted, so a rejected null leaves no entry.
  const AnalyticsPlugin* added = plugin.get();
  stages_.Add(std::move(plugin));  // throws for a null plugin
  recording_->pluginStages.push_back(added->Stage());
}

JsonObject CapturingAnalyticsClient::LibraryContext() {
  JsonObject library;
  library.Add("name", "quillfen-capturing-analytics");
  library.Add("version", "1.0.0");
  return library;
}

void CapturingAnalyticsClient::Process(AnalyticsEvent event) {
  // Added ahead of the stages, so even a Before plugin finds it in the context.
  event.context.Add("library", LibraryContext());
  // The real client's stages without its built-in destination.
  AnalyticsEvent* current = &event;
  for (PluginStage stage : {PluginStage::Before, PluginStage::Enrichment, PluginStage::Destination,
                            PluginStage::After}) {
    // A drop ends the run: when Before drops an event, the later stages are not run for it.
    if (!stages_.Run(stage, current)) {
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
