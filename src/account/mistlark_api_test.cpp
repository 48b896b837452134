/*
 * Drives the request client against a fake HTTP layer, a hand-advanced clock and in-memory
 * preferences, so each stage of a request can be observed on its own. The fixture loads a login
 * scene and binds its receiver to the client's static events; a test then starts a routine,
 * finishes the fake request by its index and runs a frame, which is when the delivery lands.
 * Requests are numbered in order of creation, and that number ties together Spec, Finish and
 * IsReleased. Because the events are static, whatever a test subscribes has to be unsubscribed
 * before it ends. The last tests need no engine and check event numbers and the clearing of stored
 * keys.
 */
#include "account/mistlark_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "fakes/fake_http.h"
#include "fakes/memory_preferences.h"

namespace quillfen {
namespace {

constexpr const char* kApiUri = "https://api.example.test/";

// Receives what the request layer hands out and notes what it saw at that moment.
class Receiver : public Component {
 public:
  explicit Receiver(fakes::FakeHttp& http) : http_(http) {}

  // A copy of the request's values, because the request is released right after its delivery and
  // can't be asked later.
  struct Delivery {
    EventIds eventId;
    HttpResult result;
    std::int64_t responseCode;
    std::string text;
    std::string error;
    std::size_t releasedBefore;  // requests already released when this one was delivered
  };
  std::vector<Delivery> posts;
  std::vector<Delivery> gets;
  std::vector<std::size_t> sentWhenStarted;  // requests in existence at each started event
  // Read only by OnPost; GET deliveries ignore it.
  bool throwInCallback = false;

  void OnPost(EventIds eventId, const HttpRequest& request) {
    // Recorded before the throw, so a failing delivery still counts as one.
    posts.push_back(Note(eventId, request));
    if (throwInCallback) throw std::runtime_error("the receiver failed");
  }
  void OnGet(EventIds eventId, const HttpRequest& request) {
    gets.push_back(Note(eventId, request));
  }
  // Stores the count at the moment of the event: a 0 at the first start means no request had been
  // created yet.
  void OnRequestStarted() { sentWhenStarted.push_back(http_.Count()); }

 private:
  Delivery Note(EventIds eventId, const HttpRequest& request) const {
    std::size_t released = 0;
    // Counts over every request made so far, so 0 proves that the one being delivered is still
    // held.
    for (std::size_t i = 0; i < http_.Count(); ++i) released += http_.IsReleased(i) ? 1 : 0;
    return {eventId,        request.result(), request.responseCode(),
            request.text(), request.error(),  released};
  }
  fakes::FakeHttp& http_;
};

// The engine is declared after the fakes its scenes use, so it would be destroyed before them even
// without the reset in TearDown.
class MistlarkAPITest : public ::testing::Test {
 protected:
  fakes::CapturingLog log;
  ManualClock clock;
  fakes::FakeHttp http;
  fakes::MemoryPreferences prefs;
  DemoAppConfig asset;
  std::unique_ptr<Engine> engine;
  MistlarkAPI* api = nullptr;        // the client of the first login scene
  SceneObject* apiObject = nullptr;  // the most recently built client's object
  Receiver* receiver = nullptr;      // lives with the login scene
  RequestHandler postHandler;
  Handler<EventIds, const HttpRequest&> getHandler;
  Handler<> startedHandler;

  void SetUp() override {
    asset.mistlarkApiConfig.apiUri = kApiUri;
    engine = std::make_unique<Engine>(clock, log);
    // This builder runs on each load of the scene, so apiObject and receiver move on to the newest
    // objects.
    engine->RegisterScene("Login", [this](Engine& e) {
      auto& configuration = e.CreateObject("Configuration").AddComponent<Configuration>();
      configuration.appConfig = &asset;
      apiObject = &e.CreateObject("MistlarkAPI");
      auto& client = apiObject->AddComponent<MistlarkAPI>(http, prefs, log);
      client.config = &configuration;
      // Keeps the first client across reloads, which lets a test compare it with a later one.
      if (api == nullptr) api = &client;
      receiver = &e.CreateObject("Receiver").AddComponent<Receiver>(http);
    });
    engine->RegisterScene("Game", [](Engine& e) { e.CreateObject("Quillfen"); });
    engine->LoadScene("Login");
    ASSERT_EQ(MistlarkAPI::Instance, api);
    // Has to follow the scene load, since the handlers bind to the receiver built there.
    Subscribe();
  }

  void TearDown() override {
    // The events are static: leave them as every other test expects to find them.
    MistlarkAPI::OnRequestStarted.Unsubscribe(startedHandler);
    MistlarkAPI::OnResponseComplete.Unsubscribe(getHandler);
    // A test that leaves a handler of its own subscribed fails here instead of disturbing the next
    // one.
    EXPECT_FALSE(MistlarkAPI::OnRequestStarted.HasSubscribers());
    EXPECT_FALSE(MistlarkAPI::OnResponseComplete.HasSubscribers());
    // Takes the surviving client along as well. Instance must be null afterwards, or the next
    // fixture's client would find the place occupied.
    engine.reset();
    EXPECT_EQ(MistlarkAPI::Instance, nullptr);
  }

  // Overwrites the stored handlers, which are what TearDown uses to unsubscribe. Before a second
  // call the old ones must already be unsubscribed, or they stay on the static events. The POST
  // handler joins no event; it travels with each request.
  void Subscribe() {
    postHandler = RequestHandler::Bind(receiver, &Receiver::OnPost);
    getHandler = Handler<EventIds, const HttpRequest&>::Bind(receiver, &Receiver::OnGet);
    startedHandler = Handler<>::Bind(receiver, &Receiver::OnRequestStarted);
    MistlarkAPI::OnRequestStarted.Subscribe(startedHandler);
    MistlarkAPI::OnResponseComplete.Subscribe(getHandler);
  }

  // Moves time on by a sixtieth of a second and runs one engine frame, the step in which finished
  // requests reach their receivers.
  void Frame() {
    clock.Advance(1.0 / 60);
    engine->RunFrame();
  }

  // Hands postHandler to the routine, so the outcome goes straight to the current receiver. The
  // request exists once this returns, because starting runs the routine up to its first wait.
  void StartPost(EventIds id, std::string endpoint = "auth/v1/token", FormData form = {},
                 std::string token = "") {
    api->StartRoutine(api->MakePostRequest(id, std::move(endpoint), std::move(form),
                                           std::move(token), postHandler));
  }
  // Takes no handler: a GET reports through the static OnResponseComplete event.
  void StartGet(EventIds id, std::string endpoint = "account/v1/me", std::string token = "") {
    api->StartRoutine(api->MakeGetRequest(id, std::move(endpoint), std::move(token)));
  }
};

TEST_F(MistlarkAPITest, StartedEventFiresOncePerStartBeforeTheRequestExists) {
  // Both routines are built first and started later, to separate the effect of building from that
  // of starting.
  Routine post = api->MakePostRequest(EventIds::Login, "a", {}, "", postHandler);
  Routine get = api->MakeGetRequest(EventIds::GetAccountInfo, "b", "");
  Frame();
  EXPECT_TRUE(receiver->sentWhenStarted.empty());  // merely built: nothing raised, nothing sent
  EXPECT_EQ(http.Count(), 0u);

  api->StartRoutine(std::move(post));
  EXPECT_EQ(receiver->sentWhenStarted, std::vector<std::size_t>{0});
  EXPECT_EQ(http.Count(), 1u);
  api->StartRoutine(std::move(get));
  // The second start saw only the first request, so the list grows from {0} to {0, 1} while the
  // count reaches 2.
  EXPECT_EQ(receiver->sentWhenStarted, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(http.Count(), 2u);
}

// Each row pairs the arguments of a start with the exact request expected. The base address and
// the endpoint are simply concatenated, so "/x" yields a double slash, and the form is encoded in
// the order given: grant_type stays ahead of client_id. POST and GET carry different timeouts, 12
// and 8 seconds.
TEST_F(MistlarkAPITest, RequestsCarryMethodUrlBodyTimeoutAndAuthorizationOnlyForAToken) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    bool post;
    const char* endpoint;
    const char* token;
    const char* method;
    const char* url;
    const char* body;
    const char* contentType;
    int timeout;
    Headers headers;
  };
  const Case kCases[] = {
      {"POST without token",
       true,
       "auth/v1/token",
       "",
       "POST",
       "https://api.example.test/auth/v1/token",
       "grant_type=refresh_token&client_id=abc",
       "application/x-www-form-urlencoded",
       12,
       {}},
      {"POST with token",
       true,
       "profile",
       "eyJ.a-b_c.sig",
       "POST",
       "https://api.example.test/profile",
       "grant_type=refresh_token&client_id=abc",
       "application/x-www-form-urlencoded",
       12,
       {{"Authorization", "Bearer eyJ.a-b_c.sig"}}},
      {"POST endpoint with leading slash is joined as is",
       true,
       "/x",
       "",
       "POST",
       "https://api.example.test//x",
       "grant_type=refresh_token&client_id=abc",
       "application/x-www-form-urlencoded",
       12,
       {}},
      {"GET without token",
       false,
       "account/v1/me",
       "",
       "GET",
       "https://api.example.test/account/v1/me",
       "",
       "",
       8,
       {}},
      {"GET with token",
       false,
       "account/v1/me",
       "tok",
       "GET",
       "https://api.example.test/account/v1/me",
       "",
       "",
       8,
       {{"Authorization", "Bearer tok"}}},
  };
  // Requests from earlier rows stay in the fake, so the index keeps running across rows: row three
  // looks at request 2.
  std::size_t index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.post) {
      StartPost(EventIds::Login, c.endpoint,
                {{"grant_type", "refresh_token"}, {"client_id", "abc"}}, c.token);
    } else {
      StartGet(EventIds::GetAccountInfo, c.endpoint, c.token);
    }
    // Fatal on purpose, because Spec below needs a request at this index.
    ASSERT_EQ(http.Count(), index + 1);
    const HttpRequestSpec& spec = http.Spec(index++);
    EXPECT_EQ(spec.method, c.method);
    EXPECT_EQ(spec.url, c.url);
    EXPECT_EQ(spec.body, c.body);
    EXPECT_EQ(spec.contentType, c.contentType);
    EXPECT_EQ(spec.timeoutSeconds, c.timeout);
    EXPECT_EQ(spec.headers, c.headers);
  }
}

// Unlike a GET, which has neither body nor content type, a POST without fields still declares the
// form type.
TEST_F(MistlarkAPITest, EmptyFormSendsAnEmptyBodyWithTheFormContentType) {
  StartPost(EventIds::Login, "x", {});
  EXPECT_EQ(http.Spec(0).body, "");
  EXPECT_EQ(http.Spec(0).contentType, "application/x-www-form-urlencoded");
}

// Sends one POST and one GET per row and gives both the same outcome, so the two delivery paths
// are held to the same rule. Failures are delivered like successes, with the result, code and
// error text telling them apart.
TEST_F(MistlarkAPITest, EveryOutcomeIsDeliveredExactlyOnceAndOnlyToItsReceiver) {
  struct Case {
    const char* name;
    HttpResult result;
    std::int64_t code;
    const char* text;
    const char* error;
  };
  // A refusal and a timeout share the same result and code 0; only the error text differs.
  const Case kCases[] = {
      {"success", HttpResult::Success, 200, R"({"access_token":"t"})", ""},
      {"HTTP error", HttpResult::ProtocolError, 400, R"({"code":"x","message":"y"})",
       "HTTP/1.1 400 Bad Request"},
      {"refused", HttpResult::ConnectionError, 0, "", "Cannot connect to destination host"},
      {"timeout", HttpResult::ConnectionError, 0, "", "Request timeout"},
  };
  std::size_t index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cleared per row, so that a size of 1 means one delivery for this row alone.
    receiver->posts.clear();
    receiver->gets.clear();
    StartPost(EventIds::GetRefreshBenefits);
    StartGet(EventIds::GetAccountInfo);
    // Matches the order of the two starts above: 0 and 1 in the first row, 2 and 3 in the second.
    const std::size_t post = index++, get = index++;

    Frame();  // still in flight: nothing delivered, nothing released
    EXPECT_TRUE(receiver->posts.empty());
    EXPECT_TRUE(receiver->gets.empty());
    http.Finish(post, c.result, c.code, c.text, c.error);
    http.Finish(get, c.result, c.code, c.text, c.error);
    EXPECT_TRUE(receiver->posts.empty());  // delivery waits for the frame loop
    EXPECT_FALSE(http.IsReleased(post));

    Frame();
    // A second frame would expose a repeated delivery.
    Frame();
    ASSERT_EQ(receiver->posts.size(), 1u);
    ASSERT_EQ(receiver->gets.size(), 1u);
    for (const auto* d : {&receiver->posts[0], &receiver->gets[0]}) {
      EXPECT_EQ(d->result, c.result);
      EXPECT_EQ(d->responseCode, c.code);
      EXPECT_EQ(d->text, c.text);
      EXPECT_EQ(d->error, c.error);
    }
    // The ids show that neither outcome crossed over to the other receiver method.
    EXPECT_EQ(receiver->posts[0].eventId, EventIds::GetRefreshBenefits);
    EXPECT_EQ(receiver->gets[0].eventId, EventIds::GetAccountInfo);
    EXPECT_TRUE(http.IsReleased(post));
    EXPECT_TRUE(http.IsReleased(get));
  }
}

// Brackets the moment of release: the callback still sees nothing released, yet the request is
// gone once the frame is over.
TEST_F(MistlarkAPITest, ReleasesEachRequestRightAfterItsDelivery) {
  StartPost(EventIds::Login);
  http.Finish(0, HttpResult::Success, 200, "{}");
  Frame();
  ASSERT_EQ(receiver->posts.size(), 1u);
  EXPECT_EQ(receiver->posts[0].releasedBefore, 0u);  // valid during its delivery
  EXPECT_TRUE(http.IsReleased(0));                   // gone at the end of that same step
}

// The request started second is finished first, so deliveries must follow completion and not the
// order of starting. The 401 of one must not touch the other, which stays unreleased until its own
// end.
TEST_F(MistlarkAPITest, TwoRoutinesInOneFrameAreIndependent) {
  StartPost(EventIds::GetRefreshBenefits, "first");
  StartPost(EventIds::Login, "second");
  ASSERT_EQ(http.Count(), 2u);
  http.Finish(1, HttpResult::ProtocolError, 401, "second body");
  Frame();
  ASSERT_EQ(receiver->posts.size(), 1u);
  EXPECT_EQ(receiver->posts[0].eventId, EventIds::Login);
  EXPECT_EQ(receiver->posts[0].text, "second body");
  EXPECT_FALSE(http.IsReleased(0));

  http.Finish(0, HttpResult::Success, 200, "first body");
  Frame();
  ASSERT_EQ(receiver->posts.size(), 2u);
  EXPECT_EQ(receiver->posts[1].eventId, EventIds::GetRefreshBenefits);
  EXPECT_EQ(receiver->posts[1].text, "first body");
}

// Leaves out the handler argument; the outcome is dropped, but the request must not be kept for
// that.
TEST_F(MistlarkAPITest, PostWithoutCallbackIsSentAndReleasedButDeliveredToNoOne) {
  api->StartRoutine(api->MakePostRequest(EventIds::Login, "x", {}, ""));
  http.Finish(0, HttpResult::Success, 200, "{}");
  Frame();
  EXPECT_TRUE(receiver->posts.empty());
  EXPECT_TRUE(receiver->gets.empty());  // a POST never raises OnResponseComplete
  EXPECT_TRUE(http.IsReleased(0));
}

TEST_F(MistlarkAPITest, GetWithoutSubscribersIsDroppedAndReleased) {
  // TearDown unsubscribes this handler again, so removing an absent handler has to do no harm.
  MistlarkAPI::OnResponseComplete.Unsubscribe(getHandler);
  StartGet(EventIds::GetAccountInfo);
  http.Finish(0, HttpResult::Success, 200, "{}");
  Frame();
  EXPECT_TRUE(receiver->gets.empty());
  EXPECT_TRUE(http.IsReleased(0));
}

// A routine belongs to the component that started it, not to the client that made it. Ending that
// owner must end the routine, and with it the request, whether the owner is destroyed directly or
// goes with its scene.
TEST_F(MistlarkAPITest, RoutineDisposedEarlyReleasesItsRequestAndDeliversNothing) {
  // Deliveries are recorded by survivors, so only the routines' owners go away.
  std::vector<EventIds> delivered;
  const int identity = 0;
  auto record = Handler<EventIds, const HttpRequest&>::FromFunction(
      &identity, [&](EventIds id, const HttpRequest&) { delivered.push_back(id); });
  MistlarkAPI::OnResponseComplete.Subscribe(record);

  struct Case {
    const char* name;
    bool byScene;  // the owner goes with a scene load rather than by being destroyed
  };
  const Case kCases[] = {{"owner destroyed", false},
                         {"owner's scene unloaded", true}};  // scene load last
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Started on a login-scene component, not on the surviving client.
    auto& owner = engine->CreateObject("Owner").AddComponent<Receiver>(http);
    // Index of this row's POST: 0 in the first row, 2 in the second; the GET follows at the next
    // index.
    const std::size_t first = http.Count();
    owner.StartRoutine(api->MakePostRequest(
        EventIds::Login, "x", {}, "",
        RequestHandler::FromFunction(
            &identity, [&](EventIds id, const HttpRequest&) { delivered.push_back(id); })));
    owner.StartRoutine(api->MakeGetRequest(EventIds::GetAccountInfo, "y", ""));
    ASSERT_EQ(http.Count(), first + 2);

    if (c.byScene) {
      engine->LoadScene("Game");
    } else {
      owner.Destroy();
    }
    // Checked before any frame runs, so the release has to come from the owner's end itself.
    EXPECT_TRUE(http.IsReleased(first));
    EXPECT_TRUE(http.IsReleased(first + 1));
    // A late answer to a released request must not bring the ended routine back.
    http.Finish(first, HttpResult::Success, 200, "{}");
    http.Finish(first + 1, HttpResult::Success, 200, "{}");
    Frame();
    Frame();
    EXPECT_TRUE(delivered.empty());
  }
  EXPECT_EQ(MistlarkAPI::Instance, api);  // the client itself survived the scene load
  // The handler refers to a local vector, so it may not stay on the static event beyond this test.
  MistlarkAPI::OnResponseComplete.Unsubscribe(record);
}

// The exception leaves the routine in the middle of its delivery, so the release can't depend on
// code that runs only after a normal return from the callback.
TEST_F(MistlarkAPITest, ThrowingCallbackStillReleasesAndTheEngineLogsTheError) {
  receiver->throwInCallback = true;
  StartPost(EventIds::Login);
  http.Finish(0, HttpResult::Success, 200, "{}");
  Frame();
  EXPECT_EQ(receiver->posts.size(), 1u);
  EXPECT_TRUE(http.IsReleased(0));
  // Comparing the whole list also proves that the error was logged once.
  EXPECT_EQ(log.Messages(LogLevel::Error), std::vector<std::string>{"the receiver failed"});
  Frame();
  EXPECT_EQ(receiver->posts.size(), 1u);  // the routine ended
}

// Reloads the login scene while a request is in flight. The first client must remain the instance,
// and its routine must run on to deliver to a handler that doesn't depend on the old scene.
TEST_F(MistlarkAPITest, SecondLoginSceneLeavesTheInstanceAndItsRoutinesUntouched) {
  MistlarkAPI* first = api;
  // The silent sign-in road: a POST on the persistent client, its callback on a survivor.
  std::vector<std::string> delivered;
  const int identity = 0;
  auto callback = RequestHandler::FromFunction(
      &identity,
      [&](EventIds, const HttpRequest& request) { delivered.push_back(request.text()); });
  // Started on the persistent client itself, so the scene change doesn't end it.
  first->StartRoutine(
      first->MakePostRequest(EventIds::GetRefreshBenefits, "auth/v1/token", {}, "", callback));

  // Done before the load, while the stored handlers still match the ones subscribed.
  MistlarkAPI::OnRequestStarted.Unsubscribe(startedHandler);  // bound to the first scene's receiver
  MistlarkAPI::OnResponseComplete.Unsubscribe(getHandler);
  engine->LoadScene("Login");
  // The scene built a second client, which destroyed itself in its creation step.
  ASSERT_NE(apiObject, &first->object());
  // Only the component is gone; its object is still there to be asked.
  EXPECT_EQ(apiObject->GetComponent<MistlarkAPI>(), nullptr);
  EXPECT_EQ(MistlarkAPI::Instance, first);
  EXPECT_FALSE(first->IsDestroyed());
  EXPECT_TRUE(first->object().SurvivesSceneChanges());
  EXPECT_FALSE(http.IsReleased(0));

  http.Finish(0, HttpResult::Success, 200, "granted");
  Frame();
  EXPECT_EQ(delivered, std::vector<std::string>{"granted"});
  EXPECT_TRUE(http.IsReleased(0));
  Subscribe();  // for TearDown's bookkeeping, on the new scene's receiver
}

// Clears the asset the client already holds. No frame is run, so the failure has to surface, and
// be logged, during the start itself.
TEST_F(MistlarkAPITest, RoutineWithoutConfigurationFailsBeforeAnythingIsRaisedOrSent) {
  api->appConfig = nullptr;
  StartPost(EventIds::Login);
  EXPECT_EQ(http.Count(), 0u);
  EXPECT_TRUE(receiver->sentWhenStarted.empty());
  EXPECT_EQ(log.Messages(LogLevel::Error),
            std::vector<std::string>{"MistlarkAPI has no configuration asset"});
}

// Runs a success, an HTTP error and a connection error, with tokens in a form, in headers and in
// an answer, then searches every log line for them.
TEST_F(MistlarkAPITest, LogOfAFullRequestRunHoldsNoTokenOrAuthorizationValue) {
  const std::string accessToken = "eyJhbGciOiJSUzI1NiJ9.c2VjcmV0LWFjY2Vzcw.c2lnbmF0dXJl";
  const std::string refreshToken = "refresh-7f3a9c2e";
  const std::string newAccessToken = "eyJuZXciOnRydWV9.bmV3LWFjY2Vzcw.c2ln";
  StartPost(
      EventIds::GetRefreshBenefits, "auth/v1/token",
      {{"client_id", "abc"}, {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}}, "");
  StartGet(EventIds::GetAccountInfo, "account/v1/me", accessToken);
  StartPost(EventIds::Login, "account/v1/profile", {{"name", "x"}}, accessToken);
  // Confirms that the token really was sent, without which its absence from the log would prove
  // nothing.
  ASSERT_EQ(http.Spec(1).headers.size(), 1u);
  // The answer repeats the refresh token and brings a new access token, so logging the response
  // text would be caught too.
  http.Finish(0, HttpResult::Success, 200,
              R"({"access_token":")" + newAccessToken + R"(","refresh":")" + refreshToken + "\"}");
  http.Finish(1, HttpResult::ProtocolError, 401, R"({"code":"unauthorized","message":"expired"})");
  http.Finish(2, HttpResult::ConnectionError, 0, "", "Request timeout");
  Frame();
  ASSERT_EQ(receiver->posts.size(), 2u);
  ASSERT_EQ(receiver->gets.size(), 1u);
  for (const auto& line : log.Lines()) {
    SCOPED_TRACE(line.message);
    // "Bearer" is included to catch a logged header even if its token were shortened.
    for (const std::string& secret :
         {accessToken, refreshToken, newAccessToken, std::string("Bearer")}) {
      EXPECT_EQ(line.message.find(secret), std::string::npos);
    }
  }
}

// Pins the numeric values. Counting on from GetAccountInfo would make GetRefreshBenefits 3, but it
// must be 6.
TEST(EventIdsTest, NumbersAreFixed) {
  struct Case {
    const char* name;
    EventIds id;
    int number;
  };
  const Case kCases[] = {
      {"_None", EventIds::_None, 0},
      {"Login", EventIds::Login, 1},
      {"GetAccountInfo", EventIds::GetAccountInfo, 2},
      {"GetRefreshBenefits", EventIds::GetRefreshBenefits, 6},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(c.id), c.number);
  }
}

// Records the order of deletions.
class RecordingPreferences : public fakes::MemoryPreferences {
 public:
  // Copies the key before passing the deletion on, so a test can check both the order and what is
  // left in the store.
  void DeleteKey(std::string_view key) override {
    deleted.emplace_back(key);
    MemoryPreferences::DeleteKey(key);
  }
  std::vector<std::string> deleted;
};

// The keys are written in a different order from the one expected, so the deletion order can't
// come from the store. It isn't alphabetical either: IV comes before AccessToken.
TEST(MistlarkAPIClearPrefsTest, DeletesEverySessionKeyInAscendingOrder) {
  RecordingPreferences store;
  for (const char* key : {"KavId", "AppVersion", "AccessToken", "IV", "AccountId"})
    store.SetString(key, "v");
  // Shows that the keys are deleted by name and the store isn't wiped as a whole.
  store.SetString("Other", "kept");
  MistlarkAPI::ClearPrefs(store);
  EXPECT_EQ(store.deleted,
            (std::vector<std::string>{"IV", "AccessToken", "AccountId", "AppVersion", "KavId"}));
  EXPECT_EQ(store.Keys(), std::vector<std::string>{"Other"});
}

// Clearing must also work when none of the keys was ever written.
TEST(MistlarkAPIClearPrefsTest, EmptyStoreIsFine) {
  RecordingPreferences store;
  EXPECT_NO_THROW(MistlarkAPI::ClearPrefs(store));
  EXPECT_TRUE(store.Keys().empty());
}

}  // namespace
}  // namespace quillfen
