/*
 * Checks how MistlarkAPIConfig joins and stores its addresses and how Configuration passes them to
 * the login scene's flow component. The first tests use a config directly; the
 * ConfigurationPushTest ones load a small scene into an Engine, complete or with one piece left
 * out. The flow in that scene starts with values of its own, so a push shows as a change and a
 * skipped push as no change.
 */
#include "config/configuration.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "engine/web_components.h"
#include "fakes/capturing_log.h"
#include "fakes/fake_web_view.h"

namespace quillfen {
namespace {

MistlarkAPIConfig MakeConfig(std::string apiUri, std::string ssoUri, std::string clientId = "abc") {
  MistlarkAPIConfig config;
  config.apiUri = std::move(apiUri);
  config.ssoUri = std::move(ssoUri);
  config.androidClientId = std::move(clientId);
  return config;
}

TEST(MistlarkAPIConfigTest, JoinsBaseAndEndpointWithoutSeparator) {
  struct Case {
    const char* name;
    const char* apiUri;
    const char* ssoUri;
    const char* loginURL;
    const char* tokenURL;
  };
  // The middle row pins the plain-text join: a base ending in "v2" and the path "auth/v1/token"
  // run together as "v2auth/v1/token".
  const Case kCases[] = {
      {"bases end in slash", "https://api.example.test/", "https://sso.example.test/",
       "https://sso.example.test/authorize", "https://api.example.test/auth/v1/token"},
      {"bases without slash run into the path", "https://api.example.test/v2",
       "https://sso.example.test", "https://sso.example.testauthorize",
       "https://api.example.test/v2auth/v1/token"},
      {"empty bases", "", "", "authorize", "auth/v1/token"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const MistlarkAPIConfig config = MakeConfig(c.apiUri, c.ssoUri);
    EXPECT_EQ(config.loginURL(), c.loginURL);
    EXPECT_EQ(config.tokenURL(), c.tokenURL);
  }
}

TEST(MistlarkAPIConfigTest, DefaultsAndClientId) {
  MistlarkAPIConfig config;
  EXPECT_EQ(config.tokenEndPoint, "auth/v1/token");
  EXPECT_EQ(config.iosClientId, "");
  EXPECT_EQ(config.androidClientId, "");
  EXPECT_EQ(MistlarkAPIConfig::registerPrompt, "register");
  // The iOS id is still empty here, so the next check shows which of the two ids clientId()
  // returns.
  config.androidClientId = "client-7";
  EXPECT_EQ(config.clientId(), "client-7");
}

TEST(MistlarkAPIConfigTest, RedirectUrlIsDerivedOnceFromTheClientId) {
  struct Case {
    const char* name;
    const char* clientId;
    const char* expected;
  };
  const Case kCases[] = {
      {"client id", "abc", "qxqxabc://auth"},
      {"empty client id", "", "qxqx://auth"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MistlarkAPIConfig config = MakeConfig("", "", c.clientId);
    EXPECT_EQ(config.redirectURL(), c.expected);
    config.androidClientId = "changed-later";
    EXPECT_EQ(config.redirectURL(), c.expected);
  }
}

TEST(MistlarkAPIConfigTest, RedirectUrlSetInTheAssetIsReturnedUnchanged) {
  MistlarkAPIConfig config(
      MistlarkAPIConfig::PrivateSettings{.androidRedirectUri = "custom://callback"});
  config.androidClientId = "abc";
  EXPECT_EQ(config.redirectURL(), "custom://callback");
  EXPECT_EQ(config.loginURL(), "authorize");  // the private endpoint keeps its default
}

TEST(MistlarkAPIConfigTest, PrivateAuthorizeEndpointCanBeSetByTheAsset) {
  // The authorize path is private, so the settings passed to the constructor are the way to change
  // it.
  MistlarkAPIConfig config(
      MistlarkAPIConfig::PrivateSettings{.authorizeEndPoint = "oauth/authorize"});
  config.ssoUri = "https://sso.example.test/";
  EXPECT_EQ(config.loginURL(), "https://sso.example.test/oauth/authorize");
}

// The login scene's shape: a Configuration object and Controller/Login holding the flow.
class ConfigurationPushTest : public ::testing::Test {
 protected:
  // The one piece that Load leaves out of the scene.
  enum class Missing { Nothing, Asset, Controller, LoginChild, FlowComponent };

  fakes::CapturingLog log;
  ManualClock clock;
  fakes::FakeWebViewPlatform web;
  // Declared in the fixture, so it outlives the Engine that each test creates locally and whose
  // Configuration points at it.
  DemoAppConfig asset{.mistlarkApiConfig = MakeConfig("https://api/", "https://sso/", "abc"),
                      .segmentApiConfig = {},
                      .gameSceneName = "Game"};
  // Set while the scene is built; it stays null when the flow component is the missing piece.
  OAuthFlowComponent* flow = nullptr;

  void Load(Engine& engine, Missing missing) {
    // The builder is registered first and run by LoadScene below. It copies missing, so it does
    // not depend on Load's parameter.
    engine.RegisterScene("Login", [&, missing](Engine& e) {
      auto& configuration = e.CreateObject("Configuration").AddComponent<Configuration>();
      if (missing != Missing::Asset) configuration.appConfig = &asset;
      // A missing object is created under another name instead of being skipped. The lookup by
      // name fails, yet the flow still exists and the test can inspect it.
      auto& controller =
          e.CreateObject(missing == Missing::Controller ? "Elsewhere" : "Controller");
      auto& login =
          e.CreateObject(missing == Missing::LoginChild ? "Settings" : "Login", &controller);
      if (missing != Missing::FlowComponent) {
        flow = &login.AddComponent<OAuthFlowComponent>(web);
        // These values must be overwritten in the complete scene, so the tests rely on OnCreated
        // running after this builder has set them, not during AddComponent.
        flow->clientId = "scene-client";
        flow->redirectUri = "scene://redirect";
      }
    });
    engine.LoadScene("Login");
  }
};

TEST_F(ConfigurationPushTest, PushesClientIdAndDerivedRedirectUriIntoTheLoginFlow) {
  Engine engine(clock, log);
  Load(engine, Missing::Nothing);
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->clientId, "abc");
  EXPECT_EQ(flow->redirectUri, "qxqxabc://auth");
  asset.mistlarkApiConfig.androidClientId = "other";
  EXPECT_EQ(asset.mistlarkApiConfig.redirectURL(), "qxqxabc://auth");  // stored at creation
}

TEST_F(ConfigurationPushTest, StopsSilentlyAtTheFirstMissingPiece) {
  struct Case {
    const char* name;
    Missing missing;
  };
  // The missing flow component has its own test below, since this one needs a flow to inspect.
  const Case kCases[] = {
      {"no asset", Missing::Asset},
      {"no Controller object", Missing::Controller},
      {"no Login child", Missing::LoginChild},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    // Cleared for each case, so that the null check after Load proves this case's scene made the
    // flow and not the one before.
    flow = nullptr;
    Engine engine(clock, log);
    Load(engine, c.missing);
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->clientId, "scene-client");
    EXPECT_EQ(flow->redirectUri, "scene://redirect");
    // A missing piece is not reported: OnCreated just returns.
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST_F(ConfigurationPushTest, WithoutFlowComponentNothingIsDerivedOrLogged) {
  Engine engine(clock, log);
  Load(engine, Missing::FlowComponent);
  EXPECT_TRUE(log.Lines().empty());
  // Step 6 never ran, so the redirect URI is still derived from the client id of its first use.
  asset.mistlarkApiConfig.androidClientId = "later";
  EXPECT_EQ(asset.mistlarkApiConfig.redirectURL(), "qxqxlater://auth");
}

}  // namespace
}  // namespace quillfen
