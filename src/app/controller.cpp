/*
 * Runs the scene's life-cycle steps and its screen switches. Creation maps the two screens and
 * starts the splash routine, the start step hooks the request events and destruction unhooks them.
 * After the splash wait, either the cached session is read and a silent sign-in is requested, or
 * the loading screen shows an error and the flow rests there. Screen switches go through
 * DisplayView, which keeps currentView in step with the active screen; the busy signal and the
 * error lines reach whatever currentView then holds.
 */
#include "app/controller.h"

#include <memory>
#include <stdexcept>

#include "account/mistlark_api.h"
#include "app/demo_helpers.h"
#include "app/game_metadata.h"
#include "engine/engine.h"
#include "engine/handler.h"

namespace quillfen {

namespace {

std::string ProductName() { return DemoHelpers::ProductName.value_or(""); }

}  // namespace

Controller::Controller(PreferencesStore& preferences, Crypto& crypto, WebViewPlatform& webViews,
                       JavaBridge& javaBridge, Log& log)
    : preferences_(preferences),
      crypto_(crypto),
      webViews_(webViews),
      javaBridge_(javaBridge),
      log_(log) {}

// Reads through config, not through the appConfig member, so it does not depend on OnCreated
// having run. A missing configuration raises logic_error here instead of handing out a null.
DemoAppConfig& Controller::demoAppConfig() const {
  if (config == nullptr || config->appConfig == nullptr) {
    throw std::logic_error("The controller has no configuration asset");
  }
  return *config->appConfig;
}

// Uses find rather than [], so that reading never adds an entry: StoreSession tells an absent
// claim from an empty one by the entry's presence.
std::string Controller::Entry(DataKeys key) const {
  if (!userData) return {};
  const auto found = userData->find(key);
  return found != userData->end() ? found->second : std::string();
}

ControlledView& Controller::CurrentViewComponent() const {
  ControlledView* view =
      currentView != nullptr ? currentView->GetComponent<ControlledView>() : nullptr;
  if (view == nullptr) throw std::logic_error("The current screen has no View component");
  return *view;
}

SegmentAPI& Controller::Analytics() const {
  SegmentAPI* analytics = SegmentAPI::Instance();
  if (analytics == nullptr) throw std::logic_error("The analytics facade is missing");
  return *analytics;
}

const std::string& Controller::Key(MetaDataKeyNames key) const {
  return Analytics().MetaDataKeys().at(key);
}

// The constructor is too early for this, because the scene sets config and the two views on the
// finished object.
void Controller::OnCreated() {
  appConfig = config != nullptr ? config->appConfig : nullptr;
  views = {{ViewIds::Loading, LoadingView}, {ViewIds::Login, LoginView}};
  currentView = views[ViewIds::Loading];
  StartRoutine(DisplaySplashScreen());
}

void Controller::OnStarted() {
  MistlarkAPI::OnRequestStarted.Subscribe(Handler<>::Bind(this, &Controller::OnServiceCallStarted));
  MistlarkAPI::OnResponseComplete.Subscribe(
      RequestHandler::Bind(this, &Controller::OnServiceCallComplete));
  // Waits for the start step because DemoHelpers fills the product identity at creation. Values
  // set before that would be empty, and the first value set for a key stays.
  SetGameMetaData(Analytics(), appConfig);
}

// The events are static and outlive the scene, so a handler left behind would call a destroyed
// controller. Each handler is bound anew to the same object and method it was subscribed with.
void Controller::OnDestroyed() {
  MistlarkAPI::OnRequestStarted.Unsubscribe(
      Handler<>::Bind(this, &Controller::OnServiceCallStarted));
  MistlarkAPI::OnResponseComplete.Unsubscribe(
      RequestHandler::Bind(this, &Controller::OnServiceCallComplete));
}

void Controller::DisplayView(ViewIds viewId) {
  if (viewId == ViewIds::Login) Analytics().Screen(Actions::LoginSelected);
  // Switching off comes before switching on, so that showing the screen that is already current
  // leaves it active.
  if (currentView != nullptr) currentView->SetActive(false);
  SceneObject* next = views.at(viewId);
  next->SetActive(true);
  currentView = next;
}

Routine Controller::DisplayViewDelayed(ViewIds viewId) {
  co_await WaitForFrame();
  DisplayView(viewId);
}

void Controller::DisplayLoginView() { DisplayView(ViewIds::Login); }

void Controller::DisplayBusySignal() {
  CurrentViewComponent().ToggleUI(false);
  if (LoadSignal != nullptr) LoadSignal->SetActive(true);
}

// No count is kept: one hide ends the signal, however many requests have called DisplayBusySignal.
void Controller::HideBusySignal() {
  CurrentViewComponent().ToggleUI(true);
  if (LoadSignal != nullptr) LoadSignal->SetActive(false);
}

void Controller::ProceedToGame() {
  Analytics().Track(Actions::GameStarted, JsonObject());
  engine().LoadScene(demoAppConfig().gameSceneName);
}

void Controller::OnLogoutClicked() {
  DisplayView(ViewIds::Login);
  JsonObject properties;
  properties.Add(Key(MetaDataKeyNames::LogOutCode), "0");
  Analytics().Track(Actions::AccountLoggedOut, properties);
}

Routine Controller::DisplaySplashScreen() {
  co_await WaitForSeconds(kSplashSeconds);
  if (webViews_.IsSafeBrowsingSupported()) {
    // Must come before the sign-in starts: it replaces userData with an empty map, which would
    // discard a session the answer had put there.
    InitUserCache();
    StartSilentSignIn();
  } else {
    // No request stands behind this error, so -1 serves as its code and _None as its event.
    ErrorResponse document;
    document.code = "-1";
    document.message = std::string(kSafeBrowsingMessage);
    CurrentViewComponent().PopulateWithError(EventIds::_None, -1, document);
  }
}

void Controller::StartSilentSignIn() {
  StartRoutine(MistlarkAPI::GetZEZODRefreshToken(
      javaBridge_, RequestHandler::Bind(this, &Controller::OnServiceCallComplete)));
}

void Controller::OnBackToLoginClicked() {
  // Cleared first, since InitUserCache would otherwise restore the stored session and go on to the
  // game.
  MistlarkAPI::ClearPrefs(preferences_);
  InitUserCache();
  DisplayView(ViewIds::Login);
}

// Either report can come before there is a session; the user name is then empty text, not the "NA"
// that ReportFailure sends.
void Controller::OnFocusChanged(bool hasFocus) {
  SegmentAPI& analytics = Analytics();
  JsonObject properties;
  if (hasFocus) {
    properties.Add(Key(MetaDataKeyNames::FromBackground), true);
    properties.Add(Key(MetaDataKeyNames::Version), DemoHelpers::ProductVersion.value_or(""));
    properties.Add(Key(MetaDataKeyNames::UserName), AccountId());
    properties.Add(Key(MetaDataKeyNames::GameName), ProductName());
    analytics.Track(Actions::ApplicationOpened, properties);
  } else {
    properties.Add(Key(MetaDataKeyNames::UserName), AccountId());
    properties.Add(Key(MetaDataKeyNames::GameName), ProductName());
    analytics.Track(Actions::ApplicationBackgrounded, properties);
  }
}

void Controller::OnAppQuit() {
  const std::string name = AccountId();
  SegmentAPI* analytics = SegmentAPI::Instance();
  // Fetched directly rather than through Analytics(), which throws: without a facade the quit step
  // ends quietly.
  if (analytics == nullptr) return;
  JsonObject properties;
  properties.Add(analytics->MetaDataKeys().at(MetaDataKeyNames::UserName), name);
  properties.Add(analytics->MetaDataKeys().at(MetaDataKeyNames::GameName), ProductName());
  analytics->Track(Actions::ApplicationClosed, properties);
}

}  // namespace quillfen
