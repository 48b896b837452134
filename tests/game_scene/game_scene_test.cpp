// The game scene end to end on the real listener and the real app package: the
// game host starts the server and the web view, and the page's callbacks reach it
// through HTTP while the main thread runs frames.

#include "scenes/game_scene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "account/mistlark_api.h"
#include "analytics/segment_api.h"
#include "backends/http_listener/beast_http_listener.h"
#include "backends/zip/zip_package_reader.h"
#include "config/data_keys.h"
#include "gamehost/quillfen.h"
#include "support/http_client.h"
#include "support/loopback_server.h"
#include "support/scene_fakes.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;

// Runs the game scene on an engine with a manual clock and recording fakes for the web view,
// analytics, browser and preferences, while the listener and the package reader are real. SetUp
// registers the scenes and loads the game scene, which by itself starts the server and drives the
// web view, without a frame. Request sends a page callback from a second thread while the main
// thread keeps running frames, since the callbacks need them to be answered. The tests then read
// what the fakes recorded.
class GameSceneTest : public ::testing::Test, protected test_support::SceneFakes {
 protected:
  backends::ZipPackageReader zipPackage{QUILLFEN_TEST_APP_PACKAGE};
  backends::BeastHttpListenerFactory beastListeners;
  DemoAppConfig appConfig = [] {
    DemoAppConfig c;
    c.segmentApiConfig.writeKey = "test-key";
    c.segmentApiConfig.eventSource = "game-scene-test";
    c.gameSceneName = kGameSceneName;
    return c;
  }();
  // Members are initialised in the order of their declaration, so the configuration, the package
  // and the listener factory must stand above the services that take them.
  SceneServices services =
      Services(appConfig, {.package = &zipPackage, .listeners = &beastListeners});
  ManualClock clock;
  std::unique_ptr<Engine> engine;
  // Declared after the engine, so it would be destroyed before it. TearDown drops the engine
  // first, and the failure callback can't append to a dead vector.
  std::vector<std::string> serverFailures;

  void SetUp() override {
    services.accountDeletionUrl = "https://privacy.example/delete";
    // GamePort is virtual and called here, not in the constructor, so a derived fixture's override
    // and the members it reads are ready.
    services.gameServerPort = GamePort();
    services.onGameServerFailed = [this](const std::string& message) {
      serverFailures.push_back(message);
    };
    engine = std::make_unique<Engine>(clock, log);
    // Registered before the game scene, so it gets index 0, the scene a logout returns to.
    engine->RegisterScene("Login", [](Engine& e) { e.CreateObject("LoginStandIn"); });
    engine->RegisterScene(kGameSceneName, [this](Engine& e) { BuildGameScene(e, services); });
    engine->LoadScene(kGameSceneName);
  }

  void TearDown() override { engine.reset(); }

  // The port the scene's server is given; 0 for a free one.
  virtual int GamePort() { return 0; }

  Quillfen& Host() {
    auto* object = engine->Find("Quillfen");
    EXPECT_NE(object, nullptr);
    return *object->GetComponent<Quillfen>();
  }
  // Blocks until the server listens and gives the port it really bound, which the test can't know
  // beforehand when it asked for port 0.
  int Port() { return Host().localHttpServer->myServer->WaitUntilListening(); }

  // Runs frames on this (the main) thread until the request on another thread is answered.
  testing_http::Reply Request(const std::string& path) {
    // Looked up here, on the main thread, so the client thread never touches the engine. Its
    // lambda gets copies of the port and the path.
    const int port = Port();
    auto reply =
        std::async(std::launch::async, [port, path] { return testing_http::Get(port, path); });
    // Real time, not the manual clock: that one moves only when this loop advances it, so it can't
    // tell that a request hangs.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (reply.wait_for(1ms) != std::future_status::ready) {
      // A pass waits about 1 ms for the answer and then moves the game clock by 1/60 s, so game
      // time can run far ahead of real time.
      clock.Advance(1.0 / 60);
      engine->RunFrame();
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no answer to " << path;
        break;
      }
    }
    return reply.get();
  }

  // Gives the events in the order they were recorded, each as its type and name, for example
  // "screen Game Onboarding", so one comparison checks kind, name and order.
  std::vector<std::string> EventNames() {
    std::vector<std::string> names;
    for (const auto& e : analytics.Last().events) {
      const char* type = e.type == AnalyticsEventType::Screen  ? "screen"
                         : e.type == AnalyticsEventType::Track ? "track"
                                                               : "other";
      names.push_back(std::string(type) + " " + e.name);
    }
    return names;
  }
};

TEST_F(GameSceneTest, StartOpensTheGameFullScreenAndTheBackKeyLeavesItOpen) {
  ASSERT_EQ(webViews.views.size(), 1u);
  const auto& ops = webViews.views[0]->operations;
  // The exact count and positions fix the order: settings come before the load, and the view is
  // shown last.
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0],
            "settings fileAccess=1 spinner=1 thirdPartyCookies=1 fileAccessFromFileURLs=1 "
            "multipleWindows=1 jsOpensWindows=1");
  EXPECT_EQ(ops[1], "frame 0 0 " + std::to_string(appInfo.screen.width) + " " +
                        std::to_string(appInfo.screen.height));
  // The address names port 13579 although this fixture's server was given port 0. The view only
  // records the load, so the tests reach the server through Port instead.
  EXPECT_EQ(ops[2], "load http://127.0.0.1:13579/index.html?platform=android");
  EXPECT_EQ(ops[3], "show");
  EXPECT_EQ(webViews.javaScriptCanOpenWindowsCalls, std::vector<bool>{true});
  EXPECT_EQ(EventNames(), std::vector<std::string>{"screen Game Onboarding"});

  auto* view = engine->Find("WebView")->GetComponent<WebViewComponent>();
  // A refused close returns false, and the view must also still be shown afterwards.
  EXPECT_FALSE(view->RequestClose());
  EXPECT_TRUE(view->IsShown());
}

// A focus change restarts the game only while shouldRestart is set, and the restart clears the
// flag. Of the two changes after the request, the first restarts and the second finds nothing to
// do.
TEST_F(GameSceneTest, DeleteAccountOpensTheFormAndTheNextFocusChangeAloneRestartsTheGame) {
  engine->NotifyFocusChanged(false);  // no deletion asked: nothing happens
  const auto reply = Request("/deleteaccount");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(browser.urls, std::vector<std::string>{"https://privacy.example/delete"});
  EXPECT_TRUE(Host().shouldRestart);
  appInfo.screen = {.width = 1920, .height = 1080, .dpi = 420};  // rotated meanwhile

  engine->NotifyFocusChanged(false);
  engine->NotifyFocusChanged(true);
  const auto& ops = webViews.views[0]->operations;
  // One load from the start and one from the restart make 2. A restart on the early focus change
  // or on both later ones would make 3 or more.
  EXPECT_EQ(
      std::count(ops.begin(), ops.end(), "load http://127.0.0.1:13579/index.html?platform=android"),
      2);
  // The restart fills the screen as it is then.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "frame 0 0 1920 1080"), 1);
  EXPECT_FALSE(Host().shouldRestart);
  EXPECT_EQ(engine->Find("WebView")->GetComponent<WebViewComponent>()->ShouldCloseHandlerCount(),
            2u);
}

TEST_F(GameSceneTest, GameCompletedIsReportedOncePerRequest) {
  EXPECT_EQ(Request("/gamecompleted").body, R"({"msg":"Success"})");
  EXPECT_EQ(Request("/gamecompleted").status, 200);
  const auto names = EventNames();
  // Two requests must give exactly two events, so calls are neither merged nor reported twice.
  EXPECT_EQ(std::count(names.begin(), names.end(), "track Game Completed"), 2);
  // No properties of its own: only the global metadata and the stamp are there.
  for (const auto& event : analytics.Last().events) {
    if (event.name != "Game Completed") continue;
    std::vector<std::string> members;
    for (const auto& [name, value] : event.properties) members.push_back(name);
    // The comparison includes the order: the three global values come first, then the timestamp.
    EXPECT_EQ(members,
              (std::vector<std::string>{"gameId", "gameName", "eventSource", "timestamp"}));
  }
}

// The game scene started first (no login scene before it) sets the metadata the login
// scene's controller would have set, before its first event.
TEST_F(GameSceneTest, AStartInTheGameSceneGivesEveryEventTheGlobalMetadata) {
  EXPECT_EQ(Request("/gamecompleted").status, 200);
  const auto& events = analytics.Last().events;
  // Checked first, since the loop below would pass without testing anything if no event had been
  // recorded.
  ASSERT_EQ(EventNames(),
            (std::vector<std::string>{"screen Game Onboarding", "track Game Completed"}));
  const ApplicationInfo app = appInfo.Application();
  const std::pair<const char*, std::string> metadata[] = {{"gameId", app.identifier},
                                                          {"gameName", app.productName},
                                                          {"eventSource", "game-scene-test"}};
  for (const auto& event : events) {
    SCOPED_TRACE(event.name);
    for (const auto& [key, value] : metadata) {
      ASSERT_TRUE(event.properties.Has(key)) << key;
      EXPECT_EQ(event.properties.Get(key), JsonValue(value)) << key;
    }
  }
}

TEST_F(GameSceneTest, ThePageIsServedFromThePackage) {
  const auto reply = Request("/index.html?platform=android");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.at("content-type"), "text/html");
  EXPECT_NE(reply.body.find("<html"), std::string::npos);
}

// Every session key gets a value first, along with one unrelated key. The logout must remove
// exactly the session keys.
TEST_F(GameSceneTest, LogoutAnswersClearsTheSessionAndReturnsToTheFirstScene) {
  for (const DataKeys key : kDataKeys) preferences.SetString(DataKeyName(key), "stored");
  preferences.SetString("Unrelated", "kept");
  // Read before the logout, because afterwards the Quillfen object that Port asks is gone.
  const int port = Port();

  const auto reply = Request("/logout");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.at("content-type"), "application/json");
  // {"msg":"Success"} is 17 bytes long.
  EXPECT_EQ(reply.headers.at("content-length"), "17");
  EXPECT_EQ(reply.body, R"({"msg":"Success"})");
  // The scene change comes at the end of the frame that ran the callback.
  clock.Advance(1.0 / 60);
  engine->RunFrame();

  EXPECT_EQ(preferences.Keys(), std::vector<std::string>{"Unrelated"});
  EXPECT_EQ(engine->activeSceneIndex(), 0);
  EXPECT_EQ(engine->Find("Quillfen"), nullptr);
  EXPECT_NE(engine->Find("LoginStandIn"), nullptr);
  EXPECT_TRUE(testing_http::Get(port, "/logout").failed);  // the server went with its scene
}

// Another program already listens on the game's port and would answer the game's address.
class GameSceneOnATakenPortTest : public GameSceneTest {
 protected:
  // The fixture's members are built before SetUp runs, so this server holds the port by the time
  // the scene tries to listen on it.
  test_support::LoopbackServer foreign{test_support::HtmlReply("<p>not the game</p>")};
  int GamePort() override { return foreign.Port(); }
};

TEST_F(GameSceneOnATakenPortTest, TheGameIsNotLoadedAndTheFailureIsShownAndReported) {
  const std::string message =
      "The game cannot be shown: its server could not listen on 127.0.0.1:" +
      std::to_string(foreign.Port()) + " (another program may be using the port)";
  ASSERT_EQ(webViews.views.size(), 1u);
  for (const auto& operation : webViews.views[0]->operations) {
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix "load ".
    EXPECT_EQ(operation.rfind("load ", 0), std::string::npos) << operation;
    EXPECT_NE(operation, "show");
  }
  auto* line = engine->Find("ErrorText");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->GetComponent<Text>()->text, message);
  // The usual "screen Game Onboarding" must be absent: the error screen takes its place.
  EXPECT_EQ(EventNames(), (std::vector<std::string>{"screen Error", "track Application Errored"}));
  // The last event is the "track Application Errored" checked above.
  const JsonObject& errored = analytics.Last().events.back().properties;
  EXPECT_EQ(errored.Get("errorId"), JsonValue(-1));
  EXPECT_EQ(errored.Get("userName"), JsonValue("NA"));
  EXPECT_EQ(serverFailures, std::vector<std::string>{message});
  EXPECT_TRUE(log.Contains(message));
  // Focus changes do not bring the game back either.
  engine->NotifyFocusChanged(false);
  engine->NotifyFocusChanged(true);
  // Stricter than the loop above: the view got no operation of any kind, not even its settings or
  // frame.
  EXPECT_EQ(webViews.views[0]->operations.size(), 0u);
  EXPECT_TRUE(foreign.Requests().empty());
}

TEST_F(GameSceneTest, AServerThatListensShowsNoErrorAndTellsNobody) {
  EXPECT_EQ(engine->Find("ErrorText"), nullptr);  // found only when shown
  EXPECT_TRUE(serverFailures.empty());
}

}  // namespace
}  // namespace quillfen
