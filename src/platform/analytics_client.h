#pragma once
// The client of the hosted analytics service: configured once, handed events on the main
// thread, free to queue, enrich and upload them on workers of its own.
//   auto client = factory.Create({.writeKey = key, .storageDirectory = dataPath});
//   client->Add(std::make_unique<MyPlugin>());  client->Track("Game Started", props);

#include <memory>
#include <string>

#include "platform/json.h"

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
