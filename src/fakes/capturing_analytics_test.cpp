/*
 * Pins down how the capturing client treats its plugins: the order they run in, one that drops an
 * event and one that throws. Small plugins leave visible marks, a tag in the context or an extra
 * property, and the tests look for those marks in the factory's recording. No waiting is needed,
 * because events are processed inside the call that sends them.
 */
#include "fakes/capturing_analytics.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quillfen::fakes {
namespace {

// Appends its tag to the context's "trail" member, so the order of plugins shows.
class Tagger : public AnalyticsPlugin {
 public:
  Tagger(PluginStage stage, std::string tag, bool drop = false)
      : stage_(stage), tag_(std::move(tag)), drop_(drop) {}
  PluginStage Stage() const override { return stage_; }
  AnalyticsEvent* Execute(AnalyticsEvent& event) override {
    const JsonValue* trail = event.context.Find("trail");
    // The first plugin finds no trail and starts from an empty string, so tags "a" then "b" give
    // "ab". The tag is written even when the event is then dropped.
    event.context.Set("trail", (trail ? trail->AsString() : std::string()) + tag_);
    return drop_ ? nullptr : &event;
  }

 private:
  PluginStage stage_;
  std::string tag_;
  bool drop_;
};

TEST(CapturingAnalyticsTest, RunsPluginsByStageThenOrderAddedAndRecordsTheResult) {
  CapturingAnalyticsFactory factory;
  AnalyticsClientConfiguration configuration;
  configuration.writeKey = "k";
  auto client = factory.Create(configuration);
  // The order added is d, b, a, c. By stage, a runs first, then b and c in the order they were
  // added, then d, so the trail reads "abcd".
  client->Add(std::make_unique<Tagger>(PluginStage::After, "d"));
  client->Add(std::make_unique<Tagger>(PluginStage::Enrichment, "b"));
  client->Add(std::make_unique<Tagger>(PluginStage::Before, "a"));
  client->Add(std::make_unique<Tagger>(PluginStage::Enrichment, "c"));
  JsonObject props;
  props.Add("x", 1);
  client->Screen("Title", "", props);

  const AnalyticsRecording& recording = factory.Last();
  EXPECT_EQ(recording.configuration.writeKey, "k");
  ASSERT_EQ(recording.events.size(), 1u);
  const AnalyticsEvent& event = recording.events[0];
  EXPECT_EQ(event.type, AnalyticsEventType::Screen);
  EXPECT_EQ(event.name, "Title");
  EXPECT_EQ(event.properties, props);
  EXPECT_EQ(event.context.Get("trail").AsString(), "abcd");
  EXPECT_EQ(event.context.Get("library"), CapturingAnalyticsClient::LibraryContext().ToValue());
  // The recorded stages follow the Add calls, not the order in which the plugins ran.
  EXPECT_EQ(recording.pluginStages,
            (std::vector<PluginStage>{PluginStage::After, PluginStage::Enrichment,
                                      PluginStage::Before, PluginStage::Enrichment}));
}

TEST(CapturingAnalyticsTest, ADroppedEventIsCountedNotRecordedAndTheRecordingOutlivesTheClient) {
  CapturingAnalyticsFactory factory;
  EXPECT_THROW(factory.Last(), std::logic_error);
  auto client = factory.Create({});
  client->Add(std::make_unique<Tagger>(PluginStage::Before, "a", true));
  client->Track("Dropped", {});
  // The client's share of the recording goes here, leaving the factory's to keep it alive for the
  // checks below.
  client.reset();
  EXPECT_TRUE(factory.Last().events.empty());
  EXPECT_EQ(factory.Last().dropped, 1);
}

// Scribbles on the event, then fails.
class Breaker : public AnalyticsPlugin {
 public:
  PluginStage Stage() const override { return PluginStage::Enrichment; }
  AnalyticsEvent* Execute(AnalyticsEvent& event) override {
    // Changing the event before throwing shows whether a failed plugin's partial work is undone.
    event.properties.Set("scribbled", true);
    throw std::runtime_error("broken plugin");
  }
};

TEST(CapturingAnalyticsTest, AFailingPluginIsLoggedOnceAndItsEventsGoOnAsItFoundThem) {
  CapturingAnalyticsFactory factory;
  auto client = factory.Create({});
  client->Add(std::make_unique<Breaker>());
  client->Add(std::make_unique<Tagger>(PluginStage::After, "z"));
  client->Track("First", {});
  // Two events are sent but a single error is expected, so the failure must not be logged once per
  // event.
  client->Track("Second", {});

  const AnalyticsRecording& recording = factory.Last();
  ASSERT_EQ(recording.events.size(), 2u);
  for (const AnalyticsEvent& event : recording.events) {
    SCOPED_TRACE(event.name);
    EXPECT_FALSE(event.properties.Has("scribbled"));
    // The tag shows that the After stage still ran although the Enrichment plugin had failed.
    EXPECT_EQ(event.context.Get("trail").AsString(), "z");
  }
  const auto errors = recording.log.Messages(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("broken plugin"), std::string::npos);
}

}  // namespace
}  // namespace quillfen::fakes
