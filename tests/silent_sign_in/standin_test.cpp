// The silent road with real pieces on loopback: the account stand-in hands the companion's
// refresh token to the app's data folder, the Java companion provider reads it on the JVM, and the
// grant goes over libcurl to the stand-in's token endpoint, whose answer the app's readers
// understand; a revoked token is refused with the service's error document.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "account/android_silent_login.h"
#include "account/error_response.h"
#include "account/jwt.h"
#include "account/jwt_payload.h"
#include "account/mistlark_api.h"
#include "account/refresh_token_response.h"
#include "backends/curl/curl_http.h"
#include "backends/jni/test_jvm.h"
#include "backends/openssl/openssl_crypto.h"
#include "engine/engine.h"
#include "fakes/capturing_log.h"
#include "support/account_standin.h"
#include "support/request_rig.h"

namespace quillfen {
namespace {

// Serves both as the address the app asks and as the one the test device answers; the sign-in
// needs the two to agree.
constexpr const char* kUri = "content://com.ostravel.companion.credentials/refresh_token";
constexpr const char* kClientId = "quillfen-desktop-dev";

class SilentRoadOnTheStandInsTest : public ::testing::Test {
 protected:
  std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("silent-road-" + std::to_string(::getpid()));
  fakes::CapturingLog standInLog;
  fakes::CapturingLog appLog;
  std::unique_ptr<test_support::AccountStandIn> standIn;

  void SetUp() override {
    std::filesystem::remove_all(folder);
    // A static of the app's class, so it outlives the fixture; TearDown clears it to keep it from
    // reaching later tests.
    AndroidSilentLogin::credentialsContentUri = kUri;
    devservices::AccountServiceSettings settings;
    settings.clientId = kClientId;
    settings.dataFolder = folder / "standin";
    settings.developmentEmail = "member@quillfen.test";
    settings.developmentPassword = "a development password";
    settings.companionTokenFile = TokenFile();
    settings.passwordIterations = 1000;
    standIn = std::make_unique<test_support::AccountStandIn>(settings, standInLog);
  }
  void TearDown() override {
    // The server stops before its data folder is removed below.
    standIn.reset();
    AndroidSilentLogin::credentialsContentUri.clear();
    std::filesystem::remove_all(folder);
  }

  std::filesystem::path TokenFile() const { return folder / "app" / "companion" / "refresh-token"; }

  // One silent sign-in of the app, driven in real time until its grant is delivered.
  std::optional<test_support::Receiver::Delivery> SignInSilently() {
    // Declared before the rig, like the bridge, so that both are destroyed after it.
    backends::CurlHttp http;
    backends::testing::TestDevice().Start(
        {.answer = CompanionAnswer::Token, .contentUri = kUri, .tokenFile = TokenFile()});
    backends::StandInJavaBridge bridge(backends::testing::TestJvm().env(),
                                       backends::testing::TestDevice(), appLog);
    DemoAppConfig appConfig;
    appConfig.mistlarkApiConfig.apiUri =
        "http://127.0.0.1:" + std::to_string(standIn->server.Port()) + "/";
    appConfig.mistlarkApiConfig.androidClientId = kClientId;
    test_support::RequestRig rig(http, appLog, appConfig);
    // The routine only starts here; its result comes through the bound Delivered call while the
    // next line runs frames.
    rig.receiver->StartRoutine(MistlarkAPI::GetZEZODRefreshToken(
        bridge, RequestHandler::Bind(rig.receiver, &test_support::Receiver::Delivered)));
    rig.FramesUntilDelivered();
    // No delivery and a repeated delivery both give nullopt, so the caller's ASSERT_TRUE also
    // catches a grant reported twice.
    if (rig.receiver->deliveries.size() != 1) return std::nullopt;
    return rig.receiver->deliveries[0];
  }

  void ExpectNoSecretInTheLogs(const std::string& refreshToken) {
    for (const auto* log : {&standInLog, &appLog}) {
      EXPECT_FALSE(log->Contains(refreshToken));
      // Base64url turns a JSON object's opening brace, quote and a following letter into "eyJ", so
      // the search finds a token's header whatever its claims are.
      EXPECT_FALSE(log->Contains("eyJ"));  // no JWS of any kind
    }
  }
};

TEST_F(SilentRoadOnTheStandInsTest, TheCompanionsTokenSignsTheMemberInUntilItIsRevoked) {
  std::ifstream in(TokenFile());
  std::string refreshToken;
  std::getline(in, refreshToken);
  // An empty token would leave the log search at the end with nothing to look for.
  ASSERT_FALSE(refreshToken.empty());

  const auto granted = SignInSilently();
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->id, EventIds::GetRefreshBenefits);
  ASSERT_EQ(granted->result, HttpResult::Success) << granted->body;
  EXPECT_EQ(granted->code, 200);
  const auto response = ReadJsonRecord<RefreshTokenResponse>(granted->body);
  ASSERT_TRUE(response && response->access_token);
  // The expected ids come from the service's own member record. The account id is checked twice,
  // in the answer's field and inside the access token.
  const auto member = standIn->service.members().Find("member@quillfen.test");
  EXPECT_EQ(response->account_id, member->accountId);
  backends::OpenSslCrypto crypto;
  EXPECT_EQ(Jwt::GetQXAccountId<JwtRefreshPayload>(crypto, *response->access_token),
            member->accountId);
  EXPECT_EQ(Jwt::GetKavAccountId<JwtRefreshPayload>(crypto, *response->access_token),
            member->kavId);

  // The server keeps running and the second sign-in is set up exactly like the first, so the
  // different outcome comes from the revocation.
  standIn->service.RevokeDevelopmentRefreshTokens();
  const auto refused = SignInSilently();
  ASSERT_TRUE(refused);
  // Together with the 400 this shows that an answer arrived and was a refusal, not that the
  // connection failed.
  EXPECT_EQ(refused->result, HttpResult::ProtocolError);
  EXPECT_EQ(refused->code, 400);
  const ErrorResponse error =
      ErrorResponse::ParseResponseForErrorInfo(refused->code, refused->body);
  EXPECT_EQ(error.code, "invalid_grant");
  EXPECT_FALSE(error.message.value_or("").empty());

  // Comes last so that the logs of both the grant and the refusal are searched.
  ExpectNoSecretInTheLogs(refreshToken);
}

}  // namespace
}  // namespace quillfen
