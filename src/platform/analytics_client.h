#pragma once
// The client of the hosted analytics service: configured once, handed events on the main
// thread, free to queue, enrich and upload them on workers of its own.
//   auto client = factory.Create({.writeKey = key, .storageDirectory = dataPath});
//   client->Add(std::make_unique<MyPlugin>());  client->Track("Game Started", props);

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/log.h"

namespace quillfen {

enum class ShouldAddDestination { No, Yes };
enum class Dispatch { Asynchronous, Synchronous };

struct AnalyticsClientConfiguration {
  std::string writeKey;
  // The client keeps its queue of events in here; it survives restarts.
  std::string storageDirectory;
  // Number of queued events that triggers an upload.
  int flushAt = 20;
  // Seconds between periodic uploads of queued events.
  int flushInterval = 30;
  // Empty: the client's default hosts, which the deployment gives the factory.
  std::string apiHost;
  std::string cdnHost;
  // The built-in destination is the one that uploads to the hosted service.
  ShouldAddDestination autoAddDestination = ShouldAddDestination::Yes;
  Dispatch dispatch = Dispatch::Asynchronous;
  // No exception handler: upload and storage failures stay inside the client.

  bool operator==(const AnalyticsClientConfiguration&) const = default;
};

enum class AnalyticsEventType { Track, Screen, Identify, Group };

// One event as the plugins see it.
struct AnalyticsEvent {
  AnalyticsEventType type = AnalyticsEventType::Track;
  std::string name;       // Track: the event name; Screen: the title
  std::string category;   // Screen only
  std::string userId;     // Identify only
  std::string groupId;    // Group only
  JsonObject properties;  // Track and Screen
  JsonObject traits;      // Identify and Group
  // Present on every event; the client's own context step adds only "library".
  JsonObject context;
};

// Plugins run stage by stage in this order, and within a stage in the order they were added.
enum class PluginStage { Before, Enrichment, Destination, After };

class AnalyticsPlugin {
 public:
  virtual ~AnalyticsPlugin() = default;
  virtual PluginStage Stage() const = 0;
  // May run on one of the client's workers. Returns the event to pass on (usually the one it
  // was given), or nullptr to drop it.
  virtual AnalyticsEvent* Execute(AnalyticsEvent& event) = 0;
};

// The event each call of a client stands for, as it enters the first stage.
AnalyticsEvent TrackEvent(std::string event, JsonObject properties);
AnalyticsEvent ScreenEvent(std::string title, std::string category, JsonObject properties);
AnalyticsEvent IdentifyEvent(std::string userId, JsonObject traits);
AnalyticsEvent GroupEvent(std::string groupId, JsonObject traits);

// The plugins a client was given, and the rules every client runs them by: the client runs a
// stage when it gets there, its plugins in the order added; a plugin that returns nullptr ends
// the event there; one that throws leaves the event as it found it, is passed over, and is
// logged the first time it fails only. Used on one thread.
//   AnalyticsEvent* current = &event;  if (!stages.Run(PluginStage::Before, current)) return;
class AnalyticsPluginStages {
 public:
  explicit AnalyticsPluginStages(Log& log) : log_(log) {}
  // Throws std::invalid_argument for a null plugin.
  void Add(std::unique_ptr<AnalyticsPlugin> plugin);
  // Leaves `event` at what the stage's last plugin returned; false when one of them dropped it.
  bool Run(PluginStage stage, AnalyticsEvent*& event);

 private:
  Log& log_;
  std::vector<std::unique_ptr<AnalyticsPlugin>> plugins_[4];  // by stage
  std::set<const AnalyticsPlugin*> failed_;
};

// Called on the main thread only; none of them blocks on the network or reports failure.
class AnalyticsClient {
 public:
  virtual ~AnalyticsClient() = default;
  virtual void Track(std::string event, JsonObject properties) = 0;
  virtual void Screen(std::string title, std::string category, JsonObject properties) = 0;
  virtual void Identify(std::string userId, JsonObject traits) = 0;
  virtual void Group(std::string groupId, JsonObject traits) = 0;
  virtual void Add(std::unique_ptr<AnalyticsPlugin> plugin) = 0;
};

class AnalyticsClientFactory {
 public:
  virtual ~AnalyticsClientFactory() = default;
  virtual std::unique_ptr<AnalyticsClient> Create(AnalyticsClientConfiguration configuration) = 0;
};

}  // namespace quillfen
