// The silent road with real pieces on loopback: the account stand-in hands the companion's
// refresh token to the app's data folder, the desktop companion stand-in reads it, and the
// grant goes over libcurl to the stand-in's token endpoint, whose answer the app's readers
// understand; a revoked token is refused with the service's error document.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "account/android_silent_login.h"
#include "account/error_response.h"
#include "account/jwt.h"
#include "account/jwt_payload.h"
#include "account/mistlark_api.h"
#include "account/refresh_token_response.h"
#include "account_service.h"
#include "backends/curl/curl_http.h"
#include "backends/desktop_bridge/companion_answer.h"
#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "fakes/memory_preferences.h"
#include "server/http_server.h"
#include "server/router.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUri = "content://com.ostravel.companion.credentials/refresh_token";
constexpr const char* kClientId = "quillfen-desktop-dev";

class Receiver : public Component {
 public:
  struct Delivery {
    EventIds id;
    HttpResult result;
    std::int64_t code;
    std::string body;
  };
  std::vector<Delivery> deliveries;
  void Delivered(EventIds id, const HttpRequest& request) {
    deliveries.push_back({id, request.result(), request.responseCode(), request.text()});
  }
};

class SilentRoadOnTheStandInsTest : public ::testing::Test {
 protected:
  std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("silent-road-" + std::to_string(::getpid()));
  fakes::CapturingLog standInLog;
  fakes::CapturingLog appLog;
  std::unique_ptr<devservices::AccountService> service;
  std::unique_ptr<devservices::Router> router;
  std::unique_ptr<devservices::HttpServer> server;

  void SetUp() override {
    std::filesystem::remove_all(folder);
    AndroidSilentLogin::credentialsContentUri = kUri;
    devservices::AccountServiceSettings settings;
    settings.clientId = kClientId;
    settings.dataFolder = folder / "standin";
    settings.developmentEmail = "member@quillfen.test";
    settings.developmentPassword = "a development password";
    settings.companionTokenFile = TokenFile();
    settings.passwordIterations = 1000;
    service = std::make_unique<devservices::AccountService>(settings, standInLog);
    router = std::make_unique<devservices::Router>();
    service->AddRoutes(*router);
    server = std::make_unique<devservices::HttpServer>(devservices::HttpServerOptions{.port = 0},
                                                       router->Handler());
  }
  void TearDown() override {
    server.reset();
    router.reset();
    service.reset();
    AndroidSilentLogin::credentialsContentUri.clear();
    std::filesystem::remove_all(folder);
  }

  std::filesystem::path TokenFile() const { return folder / "app" / "companion" / "refresh-token"; }

  // One silent sign-in of the app, driven in real time until its grant is delivered.
  std::optional<Receiver::Delivery> SignInSilently() {
    fakes::MemoryPreferences preferences;
    backends::CurlHttp http;
    backends::DesktopJavaBridge bridge(
        backends::CompanionBridgeSettings({.answer = backends::CompanionAnswer::Token,
                                           .contentUri = kUri,
                                           .tokenFile = TokenFile()}),
        appLog);
    DemoAppConfig appConfig;
    appConfig.mistlarkApiConfig.apiUri = "http://127.0.0.1:" + std::to_string(server->Port()) + "/";
    appConfig.mistlarkApiConfig.androidClientId = kClientId;
    ManualClock clock;
    Receiver* receiver = nullptr;
    Engine engine(clock, appLog);
    engine.RegisterScene("Login", [&](Engine& e) {
      auto& object = e.CreateObject("Controller");
      auto& configuration = object.AddComponent<Configuration>();
      configuration.appConfig = &appConfig;
      object.AddComponent<MistlarkAPI>(http, preferences, appLog).config = &configuration;
      receiver = &object.AddComponent<Receiver>();
    });
    engine.LoadScene(0);
    receiver->StartRoutine(MistlarkAPI::GetZEZODRefreshToken(
        bridge, RequestHandler::Bind(receiver, &Receiver::Delivered)));
    // The frames run in real time only because libcurl's answer arrives in real time.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (receiver->deliveries.empty() && std::chrono::steady_clock::now() < deadline) {
      clock.Advance(1.0 / 60);
      engine.RunFrame();
      std::this_thread::sleep_for(1ms);
    }
    if (receiver->deliveries.size() != 1) return std::nullopt;
    return receiver->deliveries[0];
  }

  void ExpectNoSecretInTheLogs(const std::string& refreshToken) {
    for (const auto* log : {&standInLog, &appLog}) {
      EXPECT_FALSE(log->Contains(refreshToken));
      EXPECT_FALSE(log->Contains("eyJ"));  // no JWS of any kind
    }
  }
};

TEST_F(SilentRoadOnTheStandInsTest, TheCompanionsTokenSignsTheMemberInUntilItIsRevoked) {
  std::ifstream in(TokenFile());
  std::string refreshToken;
  std::getline(in, refreshToken);
  ASSERT_FALSE(refreshToken.empty());

  const auto granted = SignInSilently();
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->id, EventIds::GetRefreshBenefits);
  ASSERT_EQ(granted->result, HttpResult::Success) << granted->body;
  EXPECT_EQ(granted->code, 200);
  const auto response = ReadJsonRecord<RefreshTokenResponse>(granted->body);
  ASSERT_TRUE(response && response->access_token);
  const auto member = service->members().Find("member@quillfen.test");
  EXPECT_EQ(response->account_id, member->accountId);
  EXPECT_EQ(Jwt::GetQXAccountId<JwtRefreshPayload>(*response->access_token), member->accountId);
  EXPECT_EQ(Jwt::GetKavAccountId<JwtRefreshPayload>(*response->access_token), member->kavId);

  service->RevokeDevelopmentRefreshTokens();
  const auto refused = SignInSilently();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result, HttpResult::ProtocolError);
  EXPECT_EQ(refused->code, 400);
  const ErrorResponse error =
      ErrorResponse::ParseResponseForErrorInfo(refused->code, refused->body);
  EXPECT_EQ(error.code, "invalid_grant");
  EXPECT_FALSE(error.message.value_or("").empty());

  ExpectNoSecretInTheLogs(refreshToken);
}

}  // namespace
}  // namespace quillfen
