/*
 * Builds the login scene in one pass from the services it is given: the configuration first, then
 * the API and analytics components that point to it, then the canvas with its layouts, the flow
 * controller and that controller's two screens. Small helpers make the texts and buttons, and the
 * screen builders bind the buttons to member functions of a view, the settings menu, the helpers
 * or the controller. Afterwards the objects work together through these bindings and raw pointers,
 * so a target has to live as long as the control that calls it.
 */
#include "scenes/login_scene.h"

#include <stdexcept>

#include "account/mistlark_api.h"
#include "analytics/segment_api.h"
#include "app/controller.h"
#include "app/demo_helpers.h"
#include "config/configuration.h"
#include "engine/ui.h"
#include "engine/web_components.h"
#include "screens/cog_menu.h"
#include "screens/loading_view.h"
#include "screens/login_view.h"
#include "screens/orientation_switcher.h"
#include "screens/spinner.h"

namespace quillfen {

namespace {

// Keeps the canvas rectangle at the screen's size; the rectangle tells its object's
// components (the orientation switcher) only when the size really changes.
class CanvasFollowsScreen : public Component {
 public:
  // Only a reference is kept, so the provider has to outlive the canvas.
  explicit CanvasFollowsScreen(const AppInfoProvider& appInfo) : appInfo_(appInfo) {}

 protected:
  // The canvas gets its size at creation, then the provider is asked again on each frame, so a
  // rotation is picked up by the next frame without an event from the platform.
  void OnCreated() override { Follow(); }
  void OnFrame(double) override { Follow(); }

 private:
  void Follow() {
    const ScreenInfo screen = appInfo_.Screen();
    if (auto* rect = object().GetComponent<LayoutRect>()) {
      rect->SetSize({static_cast<float>(screen.width), static_cast<float>(screen.height)});
    }
  }

  const AppInfoProvider& appInfo_;
};

// The name is what FindChild looks for, the text is what the member reads. The component is
// returned rather than its object, which callers reach through object().
Text& AddText(Engine& engine, SceneObject& parent, const char* name, const char* text) {
  auto& label = engine.CreateObject(name, &parent).AddComponent<Text>();
  label.text = text;
  return label;
}

// A button with its label as a child named "Label".
template <typename C>
Button& AddButton(Engine& engine, SceneObject& parent, const char* name, const char* label,
                  C* target, void (C::*handler)()) {
  auto& object = engine.CreateObject(name, &parent);
  auto& button = object.AddComponent<Button>();
  // The handler holds the plain target pointer; the target has to stay alive while the button can
  // be clicked.
  button.onClick.push_back(Handler<>::Bind(target, handler));
  AddText(engine, object, "Label", label);
  return button;
}

// The error line starts hidden; the first error shows it.
Text& AddErrorLine(Engine& engine, SceneObject& screen) {
  auto& line = AddText(engine, screen, "ErrorText", "");
  line.color = {0.85f, 0.1f, 0.1f, 1};
  line.object().SetActive(false);
  return line;
}

// Takes the view as its base class on purpose. AddButton deduces C from both the target and the
// handler, and these handlers belong to View, so passing a LoadingView or LoginView pointer would
// give two different types and not compile.
void AddLegalLinks(Engine& engine, SceneObject& screen, View& view) {
  AddButton(engine, screen, "Terms", "Terms of Service", &view, &View::OnTosClicked);
  AddButton(engine, screen, "Privacy", "Privacy Policy", &view, &View::OnPrivacyPolicyClicked);
}

void AddLayouts(Engine& engine, SceneObject& canvas) {
  // The orientation switcher finds the layouts by these exact names among the canvas's direct
  // children. Without "Portrait" or "Landscape" it logs an error and switches the whole canvas
  // off. The same name also serves as the sprite.
  for (const char* name : {"Portrait", "Landscape", "PortraitTablet", "LandscapeTablet"}) {
    engine.CreateObject(name, &canvas).AddComponent<Image>().sprite = name;
  }
}

// Builds the screen that shows first: its object is left active, while the login screen is
// switched off as it is built. The view's address goes to the legal links and its text pointers
// are filled here, so the view needs no lookup by name.
SceneObject& BuildLoadingScreen(Engine& engine, SceneServices& s, SceneObject& controllerObject,
                                DemoHelpers& helpers) {
  auto& screen = engine.CreateObject("Loading", &controllerObject);
  screen.AddComponent<InteractivityGroup>();
  auto& view = screen.AddComponent<LoadingView>(s.browser, s.log);
  view.tosUrl = s.termsOfServiceUrl;
  view.privacyPolicyUrl = s.privacyPolicyUrl;
  view.loadingText = &AddText(engine, screen, "LoadingText", "Loading...");
  view.errorText = &AddErrorLine(engine, screen);
  // No control here shows the login screen: while this screen is current the flow is in its
  // splash or its safe-browsing refusal, and the cache check decides what follows the splash.
  AddButton(engine, screen, "ClearPrefs", "Clear saved data", &helpers, &DemoHelpers::ClearPrefs);
  AddLegalLinks(engine, screen, view);
  return screen;
}

// Builds both forms of the menu, the plain log-out button and the cog with its panel;
// CogMenu::OnCreated then leaves one of the two active. The configuration pointer is not set here,
// so the menu searches for an active one when it is created.
void BuildSettingsMenu(Engine& engine, SceneServices& s, SceneObject& screen) {
  auto& settings = engine.CreateObject("Settings", &screen);
  auto& menu = settings.AddComponent<CogMenu>(s.preferences, s.browser, s.log);
  menu.ACCOUNTDELETIONURL = s.accountDeletionUrl;
  menu.forceDropdown = true;  // the cog and its panel rather than the plain button
  auto& cog = engine.CreateObject("Cog", &settings);
  cog.AddComponent<Image>().sprite = "cog";
  cog.AddComponent<Button>().onClick.push_back(Handler<>::Bind(&menu, &CogMenu::ToggleMenu));
  auto& logoutTop = AddButton(engine, settings, "LogOut", "Log out", &menu, &CogMenu::LogOut);
  auto& options = engine.CreateObject("Options", &settings);
  options.AddComponent<LayoutRect>();
  // ToggleMenu flips the panel's own flag, so it has to start inactive for the first click on the
  // cog to open it.
  options.SetActive(false);
  AddButton(engine, options, "LogOutOption", "Log out", &menu, &CogMenu::LogOut);
  auto& deleteAccount = AddButton(engine, options, "DeleteAccountOption", "Delete account", &menu,
                                  &CogMenu::DeleteAccount);
  // These pointers have to be filled before the menu's OnCreated runs, since that is where it
  // shows and hides the parts.
  menu.dropDown = &cog;
  menu.logoutTop = &logoutTop.object();
  menu.options = &options;
  menu.deleteAccountOption = &deleteAccount.object();
}

// Builds the sign-in screen around one OAuth flow component. The buttons start the flow through
// the view, and the flow's events come back to the same view, which passes the outcome on to the
// controller.
SceneObject& BuildLoginScreen(Engine& engine, SceneServices& s, SceneObject& controllerObject,
                              Controller& controller) {
  auto& screen = engine.CreateObject("Login", &controllerObject);
  screen.SetActive(false);
  screen.AddComponent<InteractivityGroup>();
  auto& flow = screen.AddComponent<OAuthFlowComponent>(s.webViews);
  // An authorization code flow: the redirect brings back a short-lived code that is then exchanged
  // for tokens. The state ties a redirect to the request that caused it, and the challenge ties
  // the exchange to the client that began the flow. The two endpoints are missing here because
  // LoginView::OnCreated takes them from the configuration.
  flow.scope = "openid";
  flow.responseType = "code";
  flow.useState = true;
  flow.useCodeChallenge = true;  // S256
  auto& view = screen.AddComponent<LoginView>(s.browser, s.log);
  view.webView = &flow;
  view.tosUrl = s.termsOfServiceUrl;
  view.privacyPolicyUrl = s.privacyPolicyUrl;
  // All four outcomes are subscribed while the scene is built, before a button can start the flow.
  // Each handler lowers the dimmer, so an outcome without one would leave the screen covered.
  flow.onTokenReceived.Subscribe(
      Handler<const OAuthToken&>::Bind(&view, &LoginView::OnTokenReceived));
  flow.onAuthError.Subscribe(
      Handler<std::int64_t, const std::string&>::Bind(&view, &LoginView::OnAuthError));
  flow.onRefreshTokenReceived.Subscribe(
      Handler<const OAuthToken&>::Bind(&view, &LoginView::OnRefreshTokenReceived));
  flow.onRefreshError.Subscribe(
      Handler<std::int64_t, const std::string&>::Bind(&view, &LoginView::OnRefreshError));

  AddText(engine, screen, "Title", "Sign in with your Ostravel account");
  view.errorText = &AddErrorLine(engine, screen);
  auto& signIn =
      AddButton(engine, screen, "SignIn", "Sign in", &view, &LoginView::DisplayLoginWebView);
  // Relies on AddButton naming its text child "Label"; under another name FindChild would return
  // null and this line would dereference it. The view later reports this text to analytics as the
  // button that was pressed.
  view.loginText = signIn.object().FindChild("Label")->GetComponent<Text>();
  auto& createAccount = AddButton(engine, screen, "CreateAccount", "Create account", &view,
                                  &LoginView::OpenCreateAccountURL);
  view.createAccountText = createAccount.object().FindChild("Label")->GetComponent<Text>();
  AddButton(engine, screen, "BackToLogin", "Use another account", &controller,
            &Controller::OnBackToLoginClicked);
  AddButton(engine, screen, "LogOutLink", "Not you? Log out", &controller,
            &Controller::OnLogoutClicked);
  AddLegalLinks(engine, screen, view);
  BuildSettingsMenu(engine, s, screen);

  // Over everything else of the screen while a flow runs.
  auto& dimmer = engine.CreateObject("Dimmer", &screen).AddComponent<Image>();
  dimmer.color = {0, 0, 0, 0.6f};
  view.dimmer = &dimmer;
  return screen;
}

}  // namespace

// The order follows the dependencies: the configuration and the helpers exist before the
// components that take their addresses, and the controller before its screens, which become its
// children and bind buttons to it.
void BuildLoginScene(Engine& engine, SceneServices& s) {
  // Both services are optional pointers in SceneServices, but the controller takes them as
  // references. Checking here, before the first object is created, avoids dereferencing null
  // further down and leaves no half-built scene from this function.
  if (s.crypto == nullptr || s.javaBridge == nullptr) {
    throw std::logic_error("The login scene needs the crypto backend and the Java bridge");
  }

  auto& configurationObject = engine.CreateObject("Configuration");
  auto& configuration = configurationObject.AddComponent<Configuration>();
  // Points at the host's own settings object instead of a copy, so it has to outlive the scene;
  // SceneServices keeps it for the whole process.
  configuration.appConfig = &s.appConfig;
  auto& helpers = configurationObject.AddComponent<DemoHelpers>(s.appInfo, s.preferences, s.log);

  auto& api =
      engine.CreateObject("MistlarkAPI").AddComponent<MistlarkAPI>(s.http, s.preferences, s.log);
  api.config = &configuration;
  auto& analytics = engine.CreateObject("SegmentAPI")
                        .AddComponent<SegmentAPI>(s.analytics, s.appInfo, s.log, s.culture);
  analytics.config = &configuration;
  analytics.analyticsEnabled = s.analyticsEnabled;

  auto& canvas = engine.CreateObject("Canvas");
  canvas.AddComponent<LayoutRect>();
  canvas.AddComponent<CanvasFollowsScreen>(s.appInfo);
  canvas.AddComponent<CanvasScaler>();
  AddLayouts(engine, canvas);

  auto& controllerObject = engine.CreateObject("Controller", &canvas);
  auto& controller = controllerObject.AddComponent<Controller>(s.preferences, *s.crypto, s.webViews,
                                                               *s.javaBridge, s.log);
  controller.config = &configuration;
  // The controller receives the screens' objects, not their view components.
  controller.LoadingView = &BuildLoadingScreen(engine, s, controllerObject, helpers);
  controller.LoginView = &BuildLoginScreen(engine, s, controllerObject, controller);

  auto& busy = engine.CreateObject("LoadSignal", &canvas);
  busy.AddComponent<Image>().color = {0, 0, 0, 0.5f};
  auto& spinner = engine.CreateObject("Spinner", &busy);
  spinner.AddComponent<Image>().sprite = "spinner";
  spinner.AddComponent<Spinner>();
  // The flag on the parent hides the shade and the spinner together, so the controller needs only
  // this one pointer.
  busy.SetActive(false);
  controller.LoadSignal = &busy;

  // Last, so that the layouts and everything above them exist when it first evaluates.
  canvas.AddComponent<OrientationSwitcher>(s.log);
}

}  // namespace quillfen
