/*
 * Turns calls made with vocabulary names into analytics client calls, adding shared metadata and a
 * timestamp on the way. The first component created claims the static instance and loads the key
 * tables; its start step then collects the context sections, creates the client and attaches the
 * context stage. Public overloads funnel into one private method per kind of event, passing a null
 * pointer when the caller gave no object. Without a client nothing is sent: track, screen and
 * identify calls log the attempt, and group calls do nothing.
 */
#include "analytics/segment_api.h"

#include <utility>

#include "analytics/context_plugin.h"
#include "engine/handler.h"
#include "engine/scene_object.h"
#include "platform/errors.h"

namespace quillfen {
namespace {

// Null gives an empty text, so the log line simply ends after its label.
std::string TextOf(const JsonObject* object) { return object ? object->ToJson() : std::string(); }

}  // namespace

SegmentAPI::SegmentAPI(AnalyticsClientFactory& clientFactory, const AppInfoProvider& appInfo,
                       Log& log, const Culture& culture)
    : clientFactory_(clientFactory), appInfo_(appInfo), log_(log), culture_(culture) {}

void SegmentAPI::OnCreated() {
  if (instance_ != nullptr && instance_ != this) {
    // The first facade keeps its client and its metadata; this one ends here.
    Destroy();
    return;
  }
  object().SurviveSceneChanges();
  instance_ = this;
  // A missing configuration is tolerated here; OnStarted reports it, and only if analytics is
  // enabled.
  appConfig = config ? config->appConfig : nullptr;
  // The tables are filled before any client exists, because metadata can be set and calls are
  // merged and logged even with analytics off.
  metaDataKeys = DefaultMetaDataKeys();
  actionKeys = DefaultActionKeys();
  globalMetaData = JsonObject();
}

void SegmentAPI::OnStarted() {
  if (!analyticsEnabled) return;
  if (appConfig == nullptr) {
    // Thrown to the frame loop, which logs it; the facade stays disabled.
    throw InvalidArgumentError("SegmentAPI has no configuration asset; analytics stays off");
  }
  const SegmentAPIConfig& settings = appConfig->segmentApiConfig;
  AnalyticsClientConfiguration configuration{
      .writeKey = settings.writeKey,
      .storageDirectory = appInfo_.Application().persistentDataPath,
      .flushAt = settings.flushAt,
      .flushInterval = settings.flushInterval,
      .apiHost = {},
      .cdnHost = {},
      .autoAddDestination = ShouldAddDestination::Yes,
      .dispatch = Dispatch::Asynchronous,
  };
  // Must come before the client: once the plugin is attached, a worker may iterate this map
  // without a lock.
  SetGlobalContextData();
  analytics = clientFactory_.Create(std::move(configuration));
  analytics->Add(std::make_unique<ContextPlugin>(culture_));
}

void SegmentAPI::OnDestroyed() {
  // A duplicate never claimed the instance, so its end must not wipe the state of the facade that
  // did.
  if (instance_ != this) return;
  // The process-wide state goes with the facade that set it, so that a later facade (the next
  // test's, in practice) starts clean. The client goes first: its workers may still read the
  // context map through the plugin.
  analytics.reset();
  globalContextData_.clear();
  instance_ = nullptr;
}

void SegmentAPI::Track(Actions name) { TrackWith(name, nullptr); }
void SegmentAPI::Track(Actions name, const JsonObject& properties) { TrackWith(name, &properties); }
void SegmentAPI::Screen(Actions title) { ScreenWith(title, nullptr); }
void SegmentAPI::Screen(Actions title, const JsonObject& properties) {
  ScreenWith(title, &properties);
}
void SegmentAPI::Identify(const std::string& userId) { IdentifyWith(userId, nullptr); }
void SegmentAPI::Identify(const std::string& userId, const JsonObject& traits) {
  IdentifyWith(userId, &traits);
}
void SegmentAPI::Group(const std::string& groupId) { GroupWith(groupId, nullptr); }
void SegmentAPI::Group(const std::string& groupId, const JsonObject& traits) {
  GroupWith(groupId, &traits);
}

void SegmentAPI::TrackWith(Actions name, const JsonObject* properties) {
  JsonObject merged = ApplyGlobalMetaData(properties);
  // Rendered first, because the client call below moves the merged object away.
  const std::string text = merged.ToJson();
  if (analytics) {
    // The client gets the name from the replaceable table, while the log uses the fixed
    // identifier. An action missing from the table makes at() throw std::out_of_range, but only
    // when a client exists.
    analytics->Track(actionKeys.at(name), std::move(merged));
    log_.Info("Fired SegmentAPI.Track() with name: " + std::string(ActionIdentifier(name)) +
              " and properties: " + text);
  } else {
    log_.Info("Analytics disabled - Attempted to fire SegmentAPI.Track() with name: " +
              std::string(ActionIdentifier(name)) + " and properties: " + text);
  }
}

void SegmentAPI::ScreenWith(Actions title, const JsonObject* properties) {
  JsonObject merged = ApplyGlobalMetaData(properties);
  const std::string text = merged.ToJson();
  if (analytics) {
    analytics->Screen(actionKeys.at(title), std::string(), std::move(merged));
    log_.Info("Fired SegmentAPI.Screen() with title: " + std::string(ActionIdentifier(title)) +
              " and properties: " + text);
  } else {
    log_.Info("Analytics disabled - Attempted to fire SegmentAPI.Screen() with name:" +
              std::string(ActionIdentifier(title)) + " and properties: " + text);
  }
}

void SegmentAPI::IdentifyWith(const std::string& userId, const JsonObject* traits) {
  // The line shows the traits as the caller passed them, not the merged object.
  if (analytics) {
    analytics->Identify(userId, ApplyGlobalMetaData(traits));
    log_.Info("Fired SegmentAPI.Identify() with userId:" + userId +
              " and properties: " + TextOf(traits));
  } else {
    log_.Info("Analytics disabled - Attempted to fire SegmentAPI.Identify() with userId:" + userId +
              " and properties: " + TextOf(traits));
  }
}

// Unlike the other kinds, this one writes no log line, whether or not a client exists.
void SegmentAPI::GroupWith(const std::string& groupId, const JsonObject* traits) {
  if (analytics) analytics->Group(groupId, ApplyGlobalMetaData(traits));
}

// The parameters are taken by value so that the coroutine owns them across the wait.
Routine SegmentAPI::TrackDelayed(Actions name, std::shared_ptr<JsonObject> properties) {
  const auto life = LifeOf(*this);
  co_await WaitForFrame();
  // The facade may be destroyed during the wait; touching a member after that would use a dead
  // object.
  if (life.expired()) co_return;
  TrackWith(name, properties.get());
}

// Works like TrackDelayed; the user id is a copy, so the caller's string may go before the next
// frame.
Routine SegmentAPI::IdentifyDelayed(std::string userId, std::shared_ptr<JsonObject> traits) {
  const auto life = LifeOf(*this);
  co_await WaitForFrame();
  if (life.expired()) co_return;
  IdentifyWith(userId, traits.get());
}

void SegmentAPI::SetGlobalMetaData(MetaDataKeyNames key, std::string_view value) {
  const std::string& name = metaDataKeys.at(key);
  // Add rejects a name that is already present, so a repeated set has to stop here.
  if (globalMetaData.Has(name)) return;
  globalMetaData.Add(name, value);
}

void SegmentAPI::SetGlobalMetaData(MetaDataKeyNames key, int value) {
  globalMetaData.Add(metaDataKeys.at(key), value);
}

// The caller's members win over global ones. With {a:1} from the caller and {a:2, b:3} global, the
// result is {a:1, b:3} plus the timestamp.
JsonObject SegmentAPI::ApplyGlobalMetaData(const JsonObject* traits) const {
  JsonObject merged;
  if (traits) {
    for (const auto& [name, value] : *traits) merged.Add(name, value);
  }
  for (const auto& [name, value] : globalMetaData) {
    if (!merged.Has(name)) merged.Add(name, value);
  }
  // Taken at merge time, so a delayed event carries the time of sending. Neither source may
  // already hold this name.
  merged.Add(std::string(MetaDataKeyName(MetaDataKeyNames::Timestamp)),
             culture_.LocalDateTimeText());
  return merged;
}

// Reads the app, device and screen values once, so later changes such as a new screen size don't
// show up in events.
void SegmentAPI::SetGlobalContextData() {
  const ApplicationInfo application = appInfo_.Application();
  const DeviceInfo device = appInfo_.Device();
  const ScreenInfo screen = appInfo_.Screen();

  JsonObject app;
  app.Add("name", application.productName);
  app.Add("namespace", application.identifier);
  app.Add("version", application.version);
  JsonObject deviceSection;
  deviceSection.Add("id", device.uniqueIdentifier);
  deviceSection.Add("model", device.model);
  deviceSection.Add("name", device.name);
  deviceSection.Add("type", "android");
  JsonObject os;
  os.Add("name", device.operatingSystem);
  JsonObject screenSection;
  screenSection.Add("width", screen.width);
  screenSection.Add("height", screen.height);
  screenSection.Add("density", screen.dpi);

  // Starts from an empty map, since emplace would leave an existing section unchanged.
  globalContextData_ = ContextData();
  globalContextData_.emplace("app", std::move(app));
  globalContextData_.emplace("device", std::move(deviceSection));
  globalContextData_.emplace("os", std::move(os));
  globalContextData_.emplace("screen", std::move(screenSection));
}

}  // namespace quillfen
