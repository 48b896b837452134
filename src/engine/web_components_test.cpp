/*
 * Checks both web components against a fake platform, with engine frames carrying the events. The
 * fixture's scene holds a view and a flow on one object and a keeper on another, so a test can
 * destroy the keeper or the flow alone. Tests queue an event or finish a flow on the fake, run a
 * frame, then read what the keeper recorded.
 */
#include "engine/web_components.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "fakes/fake_web_view.h"

namespace quillfen {
namespace {

// Refuses every close and counts the questions; errors are kept as "code message", so one string
// comparison covers both values.
class Keeper : public Component {
 public:
  bool Refuse(WebViewComponent&) {
    ++asked;
    return false;
  }
  void OnToken(const OAuthToken& token) { tokens.push_back(token.accessToken); }
  void OnError(std::int64_t code, const std::string& message) {
    errors.push_back(std::to_string(code) + " " + message);
  }
  int asked = 0;
  std::vector<std::string> tokens, errors;
};

class WebComponentsTest : public ::testing::Test {
 protected:
  ManualClock clock;
  fakes::CapturingLog log;
  fakes::FakeWebViewPlatform platform;
  Engine engine{clock, log};
  WebViewComponent* view = nullptr;
  OAuthFlowComponent* flow = nullptr;
  Keeper* keeper = nullptr;

  void SetUp() override {
    engine.RegisterScene("Main", [&](Engine& e) {
      auto& object = e.CreateObject("Web");
      view = &object.AddComponent<WebViewComponent>(platform);
      flow = &object.AddComponent<OAuthFlowComponent>(platform);
      keeper = &e.CreateObject("Keeper").AddComponent<Keeper>();
    });
    // The scene's builder must have run by the time this returns, since the test bodies use the
    // three pointers at once.
    engine.LoadScene(0);
  }
};

TEST_F(WebComponentsTest, ViewClosesOnlyWhenNoLiveHandlerRefuses) {
  view->Show();
  view->AddShouldCloseHandler(keeper, &Keeper::Refuse);
  view->AddShouldCloseHandler(keeper, &Keeper::Refuse);
  WebViewEvent close;
  close.kind = WebViewEvent::Kind::CloseRequested;
  platform.views[0]->pendingEvents.push_back(close);
  engine.RunFrame();
  // The same method added twice is asked twice, and the first refusal does not cut the second
  // question short.
  EXPECT_EQ(keeper->asked, 2);
  EXPECT_TRUE(view->IsShown());

  engine.Destroy(*keeper);
  EXPECT_TRUE(view->RequestClose());  // the refusing handlers died with their component
  EXPECT_FALSE(view->IsShown());
  // A single hide: the refused request during the frame sent nothing to the view.
  EXPECT_EQ(platform.views[0]->operations, (std::vector<std::string>{"show", "hide"}));
}

TEST_F(WebComponentsTest, FlowOutcomeIsDeliveredOnceOnAFrameAndCancelledWithItsComponent) {
  flow->onTokenReceived.Subscribe(Handler<const OAuthToken&>::Bind(keeper, &Keeper::OnToken));
  flow->onAuthError.Subscribe(
      Handler<std::int64_t, const std::string&>::Bind(keeper, &Keeper::OnError));
  flow->clientId = "client";
  flow->prompt = "register";
  flow->StartAuthenticationFlow();
  ASSERT_EQ(platform.startedFlows.size(), 1u);
  EXPECT_EQ(platform.startedFlows[0].clientId, "client");
  EXPECT_EQ(platform.startedFlows[0].prompt, "register");

  OAuthToken token;
  token.accessToken = "a.b.c";
  OAuthFlowOutcome success;
  success.token = token;
  platform.FinishFlow(0, success);
  EXPECT_TRUE(keeper->tokens.empty());  // not before the frame
  engine.RunFrame();
  // A second frame would repeat the token if the flow were still polled after its outcome.
  engine.RunFrame();
  EXPECT_EQ(keeper->tokens, std::vector<std::string>{"a.b.c"});

  flow->StartAuthenticationFlow();
  OAuthFlowOutcome cancelled;
  cancelled.errorCode = kOAuthUserCancelled;
  cancelled.errorMessage = "cancelled";
  platform.FinishFlow(1, cancelled);
  engine.RunFrame();
  EXPECT_EQ(keeper->errors, std::vector<std::string>{"-999 cancelled"});

  flow->StartAuthenticationFlow();
  // The third flow, index 2, is left unfinished, so destroying its component is what ends it.
  engine.Destroy(*flow);
  EXPECT_TRUE(platform.FlowCancelled(2));
}

}  // namespace
}  // namespace quillfen
