/*
 * Runs the analytics facade in a real engine against capturing fakes and checks what it logs and
 * what reaches the client. A test builds a Rig, loads the login scene so that the facade is
 * created and started, makes calls on the singleton, then reads the info lines or the events
 * recorded by the factory. The client is created while the scene loads, and only with analytics
 * on, so events can be read only after that. Delayed calls move on only when a test runs a frame.
 * The singleton and its context sections are static, so the tests depend on each Rig clearing them
 * when it is torn down.
 */
#include "analytics/segment_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/context_plugin.h"
#include "engine/engine.h"
#include "fakes/capturing_analytics.h"
#include "fakes/capturing_log.h"
#include "fakes/fixed_app_info.h"
#include "fakes/fixed_culture.h"

namespace quillfen {
namespace {

enum class Analytics { Off, On };

// A login scene with the configuration and the facade, and an empty game scene. The engine is
// declared last, so it is torn down first and the facade clears the singleton before the fakes go.
struct Rig {
  // Only registers the scene builders; no object exists until Load(). The login builder captures
  // this, so a Rig must stay where it was constructed.
  explicit Rig(Analytics enabled) : enabled(enabled) {
    // The two flush numbers differ, so a mix-up of the fields would show in the configuration
    // test.
    appConfig.segmentApiConfig = {
        .eventSource = "quillfen-test", .writeKey = "wk-test", .flushAt = 3, .flushInterval = 7};
    // Runs on each load of "Login", so a second load builds a second configuration and a second
    // facade.
    engine.RegisterScene("Login", [this](Engine& e) {
      auto& configObject = e.CreateObject("Configuration");
      auto& configuration = configObject.AddComponent<Configuration>();
      configuration.appConfig = &appConfig;
      auto& analyticsObject = e.CreateObject("Analytics");
      auto& api = analyticsObject.AddComponent<SegmentAPI>(factory, appInfo, log, culture);
      // Assigned after construction, which is early enough because the facade's creation step runs
      // once the builder has returned.
      api.config = &configuration;
      // The plain name would find the constructor's parameter, which the lambda does not capture,
      // so the member needs this->.
      api.analyticsEnabled = this->enabled == Analytics::On;
      // Overwritten on each load; a test that needs the earlier object has to save the pointer
      // first.
      lastAnalyticsObject = &analyticsObject;
      // Comes last so that a hook can find and change the objects built above, or add components
      // that are created after the facade.
      if (extraBuild) extraBuild(e);
    });
    engine.RegisterScene("Game", [](Engine&) {});
  }

  // Dereferences the singleton unchecked, so it needs a load that leaves an instance. When one
  // already exists, that earlier facade is what comes back.
  SegmentAPI& Load() {
    engine.LoadScene("Login");
    return *SegmentAPI::Instance();
  }
  // The three members the flow controller sets when it starts.
  SegmentAPI& LoadWithMetaData() {
    SegmentAPI& api = Load();
    // The order of these three matters: members keep the order they were added in, and kGlobals
    // spells them out in this one.
    api.SetGlobalMetaData(MetaDataKeyNames::GameId, "com.quillfen.test");
    api.SetGlobalMetaData(MetaDataKeyNames::GameName, "Quillfen Test");
    api.SetGlobalMetaData(MetaDataKeyNames::EventSource, "quillfen-test");
    return api;
  }
  // Time moves before the frame runs. Routines progress only through this call, so a test decides
  // exactly when a delayed call goes on.
  void Frame() {
    clock.Advance(1.0 / 60);
    engine.RunFrame();
  }
  std::vector<std::string> InfoLines() const { return log.Messages(LogLevel::Info); }
  // Reads the most recent client's recording, so tests with analytics off check that Recordings()
  // is empty instead.
  const std::vector<AnalyticsEvent>& Events() const { return factory.Last().events; }

  Analytics enabled;
  // Optional; has to be set after the Rig is constructed and before Load(), because the login
  // builder calls it.
  std::function<void(Engine&)> extraBuild;
  SceneObject* lastAnalyticsObject = nullptr;
  fakes::CapturingLog log;
  fakes::CapturingAnalyticsFactory factory;
  fakes::FixedAppInfo appInfo;
  fakes::FixedCulture culture;
  DemoAppConfig appConfig;
  ManualClock clock;
  // Takes the clock and the log, which are declared above and therefore already constructed.
  Engine engine{clock, log};
};

// Adds the members in the order listed, and the expected JSON strings depend on that order.
JsonObject Object(std::initializer_list<std::pair<const char*, const char*>> members) {
  JsonObject object;
  for (const auto& [name, value] : members) object.Add(name, value);
  return object;
}

// Just the members, without braces, so that a test can put the caller's members before them and
// the timestamp after them.
constexpr const char* kGlobals =
    R"("gameId":"com.quillfen.test","gameName":"Quillfen Test","eventSource":"quillfen-test")";
// The fake time moves on one second per stamped call, so n is the call's position within its Rig:
// Stamp(2) ends in 10:00:02. The literal already holds the tens digit, so n must be from 0 to 9.
std::string Stamp(int n) { return R"("timestamp":"2024-03-14 10:00:0)" + std::to_string(n) + "\""; }

// Pins the exact wording of the log lines, which differs by method. Track and Screen log the
// merged properties, Identify logs only the caller's traits, and Group logs nothing in either
// state. The lines name an action by its identifier, LoginSucceeded, and not by the event name
// "Login Succeeded".
TEST(SegmentAPITest, EachCallWritesItsLineAndReachesTheClientOnlyWhenEnabled) {
  struct Case {
    const char* name;
    Analytics analytics;
    std::function<void(SegmentAPI&)> call;
    std::vector<std::string> lines;
    // Compared only in the rows with analytics on.
    std::size_t eventsSent;
  };
  const JsonObject failure = Object({{"failureReason", "denied"}});
  const JsonObject traits = Object({{"ostravelAccountId", "acc-9"}});
  // Stamp(1) fits because each row gets a fresh Rig and makes a single call.
  const std::string noProps = std::string("{") + kGlobals + "," + Stamp(1) + "}";
  const std::string failureProps =
      std::string(R"({"failureReason":"denied",)") + kGlobals + "," + Stamp(1) + "}";
  const Case cases[] = {
      {"track enabled, no properties",
       Analytics::On,
       [](SegmentAPI& a) { a.Track(Actions::LoginSucceeded); },
       {"Fired SegmentAPI.Track() with name: LoginSucceeded and properties: " + noProps},
       1},
      {"track disabled, no properties",
       Analytics::Off,
       [](SegmentAPI& a) { a.Track(Actions::LoginSucceeded); },
       {"Analytics disabled - Attempted to fire SegmentAPI.Track() with name: LoginSucceeded and "
        "properties: " +
        noProps},
       0},
      {"track enabled, properties",
       Analytics::On,
       [&](SegmentAPI& a) { a.Track(Actions::LoginFailed, failure); },
       {"Fired SegmentAPI.Track() with name: LoginFailed and properties: " + failureProps},
       1},
      {"track disabled, properties",
       Analytics::Off,
       [&](SegmentAPI& a) { a.Track(Actions::LoginFailed, failure); },
       {"Analytics disabled - Attempted to fire SegmentAPI.Track() with name: LoginFailed and "
        "properties: " +
        failureProps},
       0},
      {"screen enabled",
       Analytics::On,
       [](SegmentAPI& a) { a.Screen(Actions::GameOnboarding); },
       {"Fired SegmentAPI.Screen() with title: GameOnboarding and properties: " + noProps},
       1},
      {"screen disabled",
       Analytics::Off,
       [](SegmentAPI& a) { a.Screen(Actions::GameOnboarding); },
       {"Analytics disabled - Attempted to fire SegmentAPI.Screen() with name:GameOnboarding and "
        "properties: " +
        noProps},
       0},
      {"identify enabled",
       Analytics::On,
       [&](SegmentAPI& a) { a.Identify("kav-1", traits); },
       {R"(Fired SegmentAPI.Identify() with userId:kav-1 and properties: {"ostravelAccountId":"acc-9"})"},
       1},
      {"identify disabled",
       Analytics::Off,
       [&](SegmentAPI& a) { a.Identify("kav-1", traits); },
       {R"(Analytics disabled - Attempted to fire SegmentAPI.Identify() with userId:kav-1 and properties: {"ostravelAccountId":"acc-9"})"},
       0},
      {"identify enabled, no traits",
       Analytics::On,
       [](SegmentAPI& a) { a.Identify("kav-1"); },
       {"Fired SegmentAPI.Identify() with userId:kav-1 and properties: "},
       1},
      {"identify disabled, no traits",
       Analytics::Off,
       [](SegmentAPI& a) { a.Identify("kav-1"); },
       {"Analytics disabled - Attempted to fire SegmentAPI.Identify() with userId:kav-1 and "
        "properties: "},
       0},
      {"group enabled", Analytics::On, [&](SegmentAPI& a) { a.Group("guild-1", traits); }, {}, 1},
      {"group disabled", Analytics::Off, [&](SegmentAPI& a) { a.Group("guild-1", traits); }, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row. The previous Rig is gone by then and has cleared the singleton;
    // otherwise this facade would count as a duplicate and remove itself.
    Rig rig(c.analytics);
    SegmentAPI& api = rig.LoadWithMetaData();
    // Drops whatever was logged while loading, so that only the lines of the call itself are
    // compared.
    rig.log.Clear();
    c.call(api);
    EXPECT_EQ(rig.InfoLines(), c.lines);
    if (c.analytics == Analytics::On) {
      EXPECT_EQ(rig.Events().size(), c.eventsSent);
    } else {
      // With analytics off there is no client at all, hence no event list to count.
      EXPECT_TRUE(rig.factory.Recordings().empty());
    }
  }
}

// Loading the scene is enough to create and configure the client; no event has to be sent first.
TEST(SegmentAPITest, EnabledStartConfiguresTheClientAndInstallsTheContextPluginFirst) {
  Rig rig(Analytics::On);
  SegmentAPI& api = rig.Load();
  EXPECT_TRUE(api.IsEnabled());
  ASSERT_EQ(rig.factory.Recordings().size(), 1u);
  // The write key and both flush settings must arrive from the Rig's configuration, the storage
  // directory from the app info fake.
  const AnalyticsClientConfiguration expected{
      .writeKey = "wk-test",
      .storageDirectory = rig.appInfo.application.persistentDataPath,
      .flushAt = 3,
      .flushInterval = 7,
      .apiHost = "",
      .cdnHost = "",
      .autoAddDestination = ShouldAddDestination::Yes,
      .dispatch = Dispatch::Asynchronous,
  };
  EXPECT_EQ(rig.factory.Last().configuration, expected);
  // Exactly one plugin is expected, and it has to run in the Before stage.
  EXPECT_EQ(rig.factory.Last().pluginStages, std::vector<PluginStage>{PluginStage::Before});
}

TEST(SegmentAPITest, ContextCarriesLocaleTimeZoneAndTheSectionsTakenAtStart) {
  Rig rig(Analytics::On);
  SegmentAPI& api = rig.Load();
  api.Track(Actions::GameStarted);
  // Swaps 1080 by 1920 for 1920 by 1080 between the two events. Both must still report the width
  // as 1080, because the screen section is not read again for each event.
  rig.appInfo.screen = {.width = 1920, .height = 1080, .dpi = 420};  // rotated after start
  api.Screen(Actions::Error);

  ASSERT_EQ(rig.Events().size(), 2u);
  for (const AnalyticsEvent& event : rig.Events()) {
    SCOPED_TRACE(event.name);
    const JsonObject& context = event.context;
    // The client supplies this member itself, and the plugin must leave it as it was.
    EXPECT_EQ(context.Get("library"), fakes::CapturingAnalyticsClient::LibraryContext().ToValue());
    EXPECT_EQ(context.Get("locale").AsString(), "en-GB");
    EXPECT_EQ(context.Get("timezone").AsString(), "Europe/London");
    // Comparing the JSON text fixes the order of the members as well as their values.
    EXPECT_EQ(WriteJson(context.Get("app")),
              R"({"name":"Quillfen Test","namespace":"com.quillfen.test","version":"1.0.0"})");
    EXPECT_EQ(
        WriteJson(context.Get("device")),
        R"({"id":"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0","model":"Test Model","name":"test-device","type":"android"})");
    EXPECT_EQ(WriteJson(context.Get("os")), R"({"name":"Test OS 1.0"})");
    const JsonValue& screen = context.Get("screen");
    // Stops the test when a member is missing, since the lines below dereference what Find
    // returns.
    ASSERT_TRUE(screen.Find("width") && screen.Find("height") && screen.Find("density"));
    EXPECT_TRUE(screen.Find("width")->IsInteger());
    EXPECT_EQ(screen.Find("width")->AsInteger(), 1080);
    EXPECT_TRUE(screen.Find("height")->IsInteger());
    EXPECT_EQ(screen.Find("height")->AsInteger(), 1920);
    // The density must stay a double even though 420 has no fraction, while width and height must
    // be integers.
    EXPECT_TRUE(screen.Find("density")->IsDouble());
    EXPECT_DOUBLE_EQ(screen.Find("density")->AsDouble(), 420.0);
  }
  // The four are app, device, os and screen. Locale and time zone are not among them; the plugin
  // takes those from its culture for each event.
  EXPECT_EQ(SegmentAPI::globalContextData().size(), 4u);
}

TEST(SegmentAPITest, ContextPluginEnlargesTheSameEventAndReturnsIt) {
  Rig rig(Analytics::On);
  // Needed although the returned facade is not used: its start fills the static sections that the
  // plugin copies into the event.
  rig.Load();
  fakes::FixedCulture culture;
  // Differs from the Rig's en-GB, which shows that the plugin asks the culture it was given.
  culture.locale = "de-DE";
  ContextPlugin plugin(culture);
  AnalyticsEvent event;
  event.context.Add("library", "x");
  // Compares addresses: the plugin has to change the event in place and hand back that same
  // object.
  EXPECT_EQ(plugin.Execute(event), &event);
  std::vector<std::string> names;
  for (const auto& [name, value] : event.context) names.push_back(name);
  // A member already present stays in front, followed by the two culture values and then the
  // stored sections.
  EXPECT_EQ(names, (std::vector<std::string>{"library", "locale", "timezone", "app", "device", "os",
                                             "screen"}));
  EXPECT_EQ(event.context.Get("locale").AsString(), "de-DE");
}

// The client receives the event name with its spaces, "Application Errored", unlike the log lines,
// which use the identifier.
TEST(SegmentAPITest, ScreenAndTrackReachTheClientWithTheirNamesAndAnEmptyCategory) {
  Rig rig(Analytics::On);
  SegmentAPI& api = rig.LoadWithMetaData();
  api.Screen(Actions::Error);
  api.Track(Actions::ApplicationErrored, Object({{"errorId", "E1"}}));
  ASSERT_EQ(rig.Events().size(), 2u);
  EXPECT_EQ(rig.Events()[0].type, AnalyticsEventType::Screen);
  EXPECT_EQ(rig.Events()[0].name, "Error");
  EXPECT_EQ(rig.Events()[0].category, "");
  EXPECT_EQ(rig.Events()[1].type, AnalyticsEventType::Track);
  EXPECT_EQ(rig.Events()[1].name, "Application Errored");
  // The Screen call before it took second 1, so this event carries second 2.
  EXPECT_EQ(rig.Events()[1].properties.ToJson(),
            std::string(R"({"errorId":"E1",)") + kGlobals + "," + Stamp(2) + "}");
}

TEST(SegmentAPITest, MergeKeepsTheCallersValuesAndLeavesBothSourcesUnchanged) {
  Rig rig(Analytics::On);
  SegmentAPI& api = rig.LoadWithMetaData();
  const JsonObject globalsBefore = api.GlobalMetaData();
  // The first member clashes with the global gameName, "Quillfen Test", and must win; the second
  // has no global counterpart.
  JsonObject props = Object({{"gameName", "Caller's Game"}, {"userName", "ann"}});
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is the point
  const JsonObject propsBefore = props;

  api.Track(Actions::ApplicationOpened, props);
  // Passing the same object again shows whether the first call left its timestamp in it: this
  // event has to carry 10:00:02 and not 10:00:01.
  api.Track(Actions::ApplicationOpened, props);

  EXPECT_EQ(props, propsBefore);
  EXPECT_EQ(api.GlobalMetaData(), globalsBefore);
  EXPECT_FALSE(api.GlobalMetaData().Has("timestamp"));
  ASSERT_EQ(rig.Events().size(), 2u);
  // The caller's members come first, then the globals the caller did not set. The global gameName
  // is skipped, which leaves gameId and eventSource.
  const std::string head =
      R"({"gameName":"Caller's Game","userName":"ann","gameId":"com.quillfen.test","eventSource":"quillfen-test",)";
  EXPECT_EQ(rig.Events()[0].properties.ToJson(), head + Stamp(1) + "}");
  EXPECT_EQ(rig.Events()[1].properties.ToJson(), head + Stamp(2) + "}");
}

// Both calls send the global members and a timestamp along with the traits, although the log line
// of Identify shows only the caller's part. They share one run of seconds, so Group gets Stamp(2).
TEST(SegmentAPITest, IdentifyAndGroupSendMergedTraits) {
  Rig rig(Analytics::On);
  SegmentAPI& api = rig.LoadWithMetaData();
  const JsonObject traits = Object({{"ostravelAccountId", "acc-9"}});
  api.Identify("kav-1", traits);
  api.Group("guild-1", traits);
  ASSERT_EQ(rig.Events().size(), 2u);
  const std::string merged = std::string(R"({"ostravelAccountId":"acc-9",)") + kGlobals + ",";
  EXPECT_EQ(rig.Events()[0].type, AnalyticsEventType::Identify);
  EXPECT_EQ(rig.Events()[0].userId, "kav-1");
  EXPECT_EQ(rig.Events()[0].traits.ToJson(), merged + Stamp(1) + "}");
  EXPECT_EQ(rig.Events()[1].type, AnalyticsEventType::Group);
  EXPECT_EQ(rig.Events()[1].groupId, "guild-1");
  EXPECT_EQ(rig.Events()[1].traits.ToJson(), merged + Stamp(2) + "}");
}

// The two forms treat a key that is already set differently: a second string is ignored without an
// error, a second integer throws. Analytics is off here, so global members do not depend on a
// client.
TEST(SegmentAPITest, GlobalMetaDataKeepsTheFirstStringAndAddsIntegers) {
  Rig rig(Analytics::Off);
  SegmentAPI& api = rig.Load();
  api.SetGlobalMetaData(MetaDataKeyNames::GameName, "First");
  api.SetGlobalMetaData(MetaDataKeyNames::GameName, "Second");
  api.SetGlobalMetaData(MetaDataKeyNames::PlayerLevel, 7);
  EXPECT_EQ(api.GlobalMetaData().ToJson(), R"({"gameName":"First","playerLevel":7})");
  EXPECT_TRUE(api.GlobalMetaData().Get("playerLevel").IsInteger());
  EXPECT_THROW(api.SetGlobalMetaData(MetaDataKeyNames::PlayerLevel, 8), std::invalid_argument);
}

TEST(SegmentAPITest, ALaterDuplicateDestroysItselfAndLeavesTheFirstInPlace) {
  Rig rig(Analytics::On);
  SegmentAPI& first = rig.LoadWithMetaData();
  SceneObject* firstObject = rig.lastAnalyticsObject;
  // This is what keeps the first facade alive while the "Game" scene replaces the login scene.
  EXPECT_TRUE(firstObject->SurvivesSceneChanges());

  rig.engine.LoadScene("Game");
  EXPECT_EQ(SegmentAPI::Instance(), &first);
  // Runs the builder again, which adds a second facade while the first still holds the singleton.
  rig.engine.LoadScene("Login");
  EXPECT_EQ(SegmentAPI::Instance(), &first);
  EXPECT_NE(rig.lastAnalyticsObject, firstObject);
  EXPECT_EQ(rig.lastAnalyticsObject->GetComponent<SegmentAPI>(), nullptr);
  EXPECT_FALSE(rig.lastAnalyticsObject->IsDestroyed());  // only the component goes
  EXPECT_EQ(firstObject->GetComponent<SegmentAPI>(), &first);
  // The duplicate must be gone before it creates a client of its own.
  EXPECT_EQ(rig.factory.Recordings().size(), 1u);

  // The name was set before the scene changes, so this value is ignored, and the event below shows
  // that the surviving facade kept its global members.
  first.SetGlobalMetaData(MetaDataKeyNames::GameName, "Other");
  first.Track(Actions::GameStarted);
  ASSERT_EQ(rig.Events().size(), 1u);
  EXPECT_EQ(rig.Events()[0].properties.ToJson(),
            std::string("{") + kGlobals + "," + Stamp(1) + "}");
}

TEST(SegmentAPITest, DestroyingTheFacadeClearsTheSingletonForTheNextOne) {
  {
    Rig rig(Analytics::On);
    rig.Load();
    ASSERT_NE(SegmentAPI::Instance(), nullptr);
    // Takes effect at once: the singleton and the static context are checked without running a
    // frame in between.
    rig.engine.Destroy(*rig.lastAnalyticsObject);
    EXPECT_EQ(SegmentAPI::Instance(), nullptr);
    EXPECT_TRUE(SegmentAPI::globalContextData().empty());
    // Puts a new facade in place, so that leaving the block also tests the teardown of a Rig whose
    // facade is still alive.
    rig.Load();
  }
  EXPECT_EQ(SegmentAPI::Instance(), nullptr);
  // Starts with analytics off, so a filled context here could only be left over from the Rig
  // before.
  Rig next(Analytics::Off);
  SegmentAPI& api = next.Load();
  EXPECT_EQ(SegmentAPI::Instance(), &api);
  EXPECT_TRUE(SegmentAPI::globalContextData().empty());
}

TEST(SegmentAPITest, AnalyticsOffNeverCreatesAClient) {
  Rig rig(Analytics::Off);
  SegmentAPI& api = rig.LoadWithMetaData();
  api.Track(Actions::GameStarted);
  api.Screen(Actions::Error);
  api.Identify("kav-1");
  api.Group("guild-1");
  // Gives anything put off to a later frame the chance to run before the checks.
  rig.Frame();
  EXPECT_FALSE(api.IsEnabled());
  EXPECT_TRUE(rig.factory.Recordings().empty());
  EXPECT_TRUE(SegmentAPI::globalContextData().empty());
}

// Starts a routine on itself in its first frame, as the flow's version check does.
class Caller : public Component {
 public:
  // Called once to produce the routine to start; it may start further routines itself before it
  // returns.
  std::function<Routine()> make;

 protected:
  void OnFrame(double) override {
    // Empties the member before the call, so that later frames do not start the routine again.
    if (make) StartRoutine(std::exchange(make, nullptr)());
  }
};

TEST(SegmentAPITest, DelayedCallsGoOutOnTheNextFrameWithMembersAddedMeanwhile) {
  Rig rig(Analytics::On);
  Caller* caller = nullptr;
  rig.extraBuild = [&](Engine& e) {
    caller = &e.CreateObject("Controller").AddComponent<Caller>();
  };
  SegmentAPI& api = rig.Load();
  // Shared and not copied, because the delayed call must see members added while it waits.
  auto props = std::make_shared<JsonObject>();
  props->Add("version", "1.0.0");
  auto traits = std::make_shared<JsonObject>(Object({{"ostravelAccountId", "acc-9"}}));
  caller->make = [&] {
    // Started before the track routine, so its event is expected first. Both routines run on the
    // caller and not on the facade.
    caller->StartRoutine(api.IdentifyDelayed("kav-1", traits));
    return api.TrackDelayed(Actions::ApplicationInstalled, props);
  };

  rig.Frame();  // both routines start here and must not send in this frame
  EXPECT_TRUE(rig.Events().empty());
  // Added after the routine has started and before it sends, so it still has to reach the event.
  props->Add("build", "42");

  rig.Frame();
  ASSERT_EQ(rig.Events().size(), 2u);
  EXPECT_EQ(rig.Events()[0].type, AnalyticsEventType::Identify);
  EXPECT_EQ(rig.Events()[0].userId, "kav-1");
  EXPECT_EQ(rig.Events()[1].name, "Application Installed");
  EXPECT_EQ(rig.Events()[1].properties.Get("build").AsString(), "42");

  // A third frame shows that neither call is sent twice.
  rig.Frame();
  EXPECT_EQ(rig.Events().size(), 2u);
}

TEST(SegmentAPITest, DelayedTrackWithAnalyticsOffLogsOnTheNextFrameOnly) {
  Rig rig(Analytics::Off);
  Caller* caller = nullptr;
  rig.extraBuild = [&](Engine& e) {
    caller = &e.CreateObject("Controller").AddComponent<Caller>();
  };
  SegmentAPI& api = rig.Load();
  caller->make = [&] { return api.TrackDelayed(Actions::ApplicationUpdated); };
  rig.Frame();
  // Neither the load nor the frame that starts the routine may write an info line, which is why
  // the log is not cleared first.
  EXPECT_TRUE(rig.InfoLines().empty());
  rig.Frame();
  ASSERT_EQ(rig.InfoLines().size(), 1u);
  // An rfind limited to position 0 tests for a prefix, which leaves the time itself open. The
  // timestamp comes first inside the braces because this test sets no global members and passes no
  // properties.
  EXPECT_EQ(rig.InfoLines()[0].rfind(
                "Analytics disabled - Attempted to fire SegmentAPI.Track() with name: "
                "ApplicationUpdated and properties: {\"timestamp\":",
                0),
            0u);
  EXPECT_TRUE(rig.factory.Recordings().empty());
}

TEST(SegmentAPITest, DelayedTrackSendsNothingOnceTheFacadeIsGone) {
  Rig rig(Analytics::On);
  Caller* caller = nullptr;
  rig.extraBuild = [&](Engine& e) {
    caller = &e.CreateObject("Controller").AddComponent<Caller>();
  };
  SegmentAPI& api = rig.Load();
  caller->make = [&] { return api.TrackDelayed(Actions::ApplicationInstalled); };
  // Starts the routine, which is then waiting for the next frame when the facade is destroyed.
  rig.Frame();
  // The routine belongs to the caller, so this does not stop it; on resuming it must neither send
  // nor log through the facade that is gone. From here on api must not be used.
  rig.engine.Destroy(*rig.lastAnalyticsObject);
  rig.log.Clear();
  rig.Frame();
  EXPECT_TRUE(rig.factory.Last().events.empty());
  EXPECT_TRUE(rig.log.Lines().empty());
}

// Reports from its creation step, before the facade has started.
class EarlyReporter : public Component {
 protected:
  // Dereferences the singleton unchecked, so the facade's creation step has to come first. The
  // hook ensures that by adding this component after the facade.
  void OnCreated() override { SegmentAPI::Instance()->Track(Actions::LoginSucceeded); }
};

// Such a call takes the disabled path: it is logged and dropped, not queued, so no event turns up
// once the client exists. IsEnabled() is true only after the load has finished.
TEST(SegmentAPITest, ACallBeforeTheFacadeStartsIsNotSentEvenWhenEnabled) {
  Rig rig(Analytics::On);
  rig.extraBuild = [](Engine& e) { e.CreateObject("Early").AddComponent<EarlyReporter>(); };
  SegmentAPI& api = rig.Load();
  EXPECT_TRUE(api.IsEnabled());
  EXPECT_TRUE(rig.Events().empty());
  ASSERT_EQ(rig.InfoLines().size(), 1u);
  EXPECT_EQ(
      rig.InfoLines()[0].rfind(
          "Analytics disabled - Attempted to fire SegmentAPI.Track() with name: LoginSucceeded", 0),
      0u);
}

TEST(SegmentAPITest, EnabledWithoutAConfigurationAssetStaysDisabledAndSaysWhy) {
  Rig rig(Analytics::On);
  rig.extraBuild = [](Engine& e) {
    // The hook runs after the builder has assigned the asset and before the facade copies it, so
    // the facade finds null.
    e.Find("Configuration")->GetComponent<Configuration>()->appConfig = nullptr;
  };
  // The facade copies the asset when it is created, which follows the builder.
  SegmentAPI& api = rig.Load();
  EXPECT_FALSE(api.IsEnabled());
  EXPECT_TRUE(rig.factory.Recordings().empty());
  EXPECT_TRUE(rig.log.Contains("SegmentAPI has no configuration asset"));
}

}  // namespace
}  // namespace quillfen
