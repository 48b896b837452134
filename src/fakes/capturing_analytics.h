#pragma once
// An analytics client that keeps its configuration and every event, as its plugins left it,
// and a factory that keeps one recording per client it made. Events are processed at once,
// on the caller's thread, through the same plugin stages as the real client's.
//   fakes::CapturingAnalyticsFactory analytics;  ... ;  analytics.Last().events[0].context

#include <memory>
#include <vector>

#include "fakes/capturing_log.h"
#include "platform/analytics_client.h"

namespace quillfen::fakes {

// Outlives its client, so a test can read it after the facade is gone.
struct AnalyticsRecording {
  AnalyticsClientConfiguration configuration;
  std::vector<PluginStage> pluginStages;  // of the plugins added, in the order added
  std::vector<AnalyticsEvent> events;     // in call order, after every plugin ran
  int dropped = 0;                        // events a plugin returned nullptr for
  CapturingLog log;                       // what the client logged: plugins that failed
};

class CapturingAnalyticsClient : public AnalyticsClient {
 public:
  explicit CapturingAnalyticsClient(std::shared_ptr<AnalyticsRecording> recording);

  void Track(std::string event, JsonObject properties) override;
  void Screen(std::string title, std::string category, JsonObject properties) override;
  void Identify(std::string userId, JsonObject traits) override;
  void Group(std::string groupId, JsonObject traits) override;
  void Add(std::unique_ptr<AnalyticsPlugin> plugin) override;

  // The "library" member the client's own context step puts into every event.
  static JsonObject LibraryContext();

 private:
  void Process(AnalyticsEvent event);

  std::shared_ptr<AnalyticsRecording> recording_;
  AnalyticsPluginStages stages_;
};

class CapturingAnalyticsFactory : public AnalyticsClientFactory {
 public:
  std::unique_ptr<AnalyticsClient> Create(AnalyticsClientConfiguration configuration) override;

  const std::vector<std::shared_ptr<AnalyticsRecording>>& Recordings() const { return recordings_; }
  // The recording of the most recent client; throws std::logic_error when none was made.
  AnalyticsRecording& Last() const;

 private:
  std::vector<std::shared_ptr<AnalyticsRecording>> recordings_;
};

}  // namespace quillfen::fakes
