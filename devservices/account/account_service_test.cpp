// The account stand-in over real loopback HTTP: the authorisation page and its checks, both
// grants with their refusals, signed tokens that the app's own claim reader understands,
// members and the companion's token kept across starts, and no secret in its log.

#include "account_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "account/jwt.h"
#include "account/jwt_payload.h"
#include "backends/openssl/openssl_crypto.h"
#include "fakes/capturing_log.h"
#include "fakes/manual_clocks.h"
#include "form_text.h"
#include "server/http_server.h"
#include "server/router.h"
#include "support/http_client.h"
#include "token_signer.h"

namespace quillfen::devservices {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_http::Reply;

// The redirect address below repeats this id between "qxqx" and "://auth", the form RedirectUri()
// builds, so the two constants must change together.
constexpr const char* kClientId = "quillfen-test-client";
constexpr const char* kRedirectUri = "qxqxquillfen-test-client://auth";
constexpr const char* kEmail = "dev@quillfen.test";
constexpr const char* kPassword = "correct horse battery";
constexpr const char* kFormHeader = "Content-Type: application/x-www-form-urlencoded";

// A file that cannot be opened reads as empty text instead of failing, so a caller that checks for
// the absence of something must also prove that it read the right file.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Strips line ends from the end only: "abc\r\n" becomes "abc". The empty test comes first because
// back() on an empty string is undefined.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A PKCE pair as the app draws it.
struct Pkce {
  // The verifier must stay declared above the challenge: members initialise in declaration order,
  // and the challenge hashes the verifier's encoded text, not the 32 random bytes behind it.
  std::string verifier = Base64Url(RandomBytes(32));
  std::string challenge = Base64Url(Sha256(verifier));
};

// Each test runs its own service, router and HTTP server on an empty data folder. The clock and
// the log are declared before the service because it keeps references to both.
class AccountServiceTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep tests that run side by side from sharing a key or a
  // database.
  std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                 ("account-standin-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Starts at the real time, and the tests move it with Advance, so a code can expire without any
  // waiting.
  fakes::ManualWallClock clock{std::chrono::system_clock::now()};
  fakes::CapturingLog log;
  backends::OpenSslCrypto crypto;  // the app's token reader decodes through it
  std::unique_ptr<AccountService> service;
  std::unique_ptr<Router> router;
  std::unique_ptr<HttpServer> server;
  std::vector<std::string> secrets{kPassword};  // none of these may reach the log

  void SetUp() override {
    // Clears what an interrupted run with the same process id may have left; a folder that does
    // not exist is no error.
    std::filesystem::remove_all(folder);
    Start();
  }
  void TearDown() override {
    // The server goes first because its handler calls into the router, whose routes call into the
    // service. With all three gone, no request can still be writing when the log is searched.
    server.reset();
    router.reset();
    service.reset();
    for (const auto& secret : secrets) {
      SCOPED_TRACE("a secret in the log");
      EXPECT_FALSE(log.Contains(secret));
    }
    std::filesystem::remove_all(folder);
  }

  // The paths depend only on the test's folder, so a second Start opens the same key and database.
  // The endpoint paths keep their defaults, which is why the tests post to /authorize and
  // /auth/v1/token.
  AccountServiceSettings Settings(bool companionSignedIn = true) {
    AccountServiceSettings s;
    s.clientId = kClientId;
    s.dataFolder = folder / "standin";
    s.developmentEmail = kEmail;
    s.developmentPassword = kPassword;
    s.companionTokenFile = folder / "app" / "companion" / "refresh-token";
    s.companionSignedIn = companionSignedIn;
    s.passwordIterations = 1000;  // the stored count is what verification uses
    return s;
  }

  // Also serves as a restart: the old server, router and service are destroyed in that order
  // before a new service opens the same files. Pointers or references taken from the old service
  // are dead afterwards.
  void Start(bool companionSignedIn = true) {
    server.reset();
    router.reset();
    service.reset();
    service = std::make_unique<AccountService>(Settings(companionSignedIn), log, clock);
    router = std::make_unique<Router>(AccountService::Refusal);
    service->AddRoutes(*router);
    // The routes are in place before the server exists, so no request can arrive too early. Port 0
    // lets the system pick a free port.
    server = std::make_unique<HttpServer>(
        HttpServerOptions{.port = 0,
                          .maxBodyBytes = AccountService::kMaxBodyBytes,
                          .refusal = AccountService::Refusal},
        router->Handler());
  }

  // Ask again after each Start, since the new server may be given another port.
  int Port() const { return server->Port(); }

  // A complete, valid request. Tests alter or append one field at a time, so a refusal can be put
  // down to that field.
  FormFields AuthorizeParams(const Pkce& pkce, const std::string& state = "state-123") {
    return {{"response_type", "code"},
            {"client_id", kClientId},
            {"redirect_uri", kRedirectUri},
            {"scope", "openid offline_access"},
            {"state", state},
            {"code_challenge", pkce.challenge},
            {"code_challenge_method", "S256"}};
  }

  Reply PostForm(const std::string& path, const FormFields& form) {
    return testing_http::Post(Port(), path, EncodeForm(form), {kFormHeader});
  }

  // Signs in through the page's form and returns the code from the redirect.
  std::string SignIn(const Pkce& pkce, const std::string& email = kEmail,
                     const std::string& password = kPassword) {
    // The post carries the authorisation parameters along with the credentials, so no earlier GET
    // of the page is needed.
    FormFields form = AuthorizeParams(pkce);
    form.emplace_back("mode", "signin");
    form.emplace_back("email", email);
    form.emplace_back("password", password);
    const Reply reply = PostForm("/authorize", form);
    // EXPECT instead of ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A failed sign-in therefore goes on and hands back an empty code.
    EXPECT_EQ(reply.status, 302);
    const std::string location =
        reply.headers.count("location") ? reply.headers.at("location") : "";
    EXPECT_TRUE(location.starts_with(std::string(kRedirectUri) + "?")) << location;
    // Without a Location header the text is empty and find gives npos; npos + 1 wraps to 0, so
    // substr returns an empty string instead of throwing.
    const FormFields answer = ParseForm(location.substr(location.find('?') + 1));
    EXPECT_EQ(Find(answer, "state"), "state-123");
    std::string code = Find(answer, "code").value_or("");
    // Recorded so that TearDown fails the test if this code turns up in the log.
    secrets.push_back(code);
    return code;
  }

  // Sends the right token request for this code, with `extra` laid over it.
  Reply Redeem(const std::string& code, const Pkce& pkce, FormFields extra = {}) {
    FormFields form{{"grant_type", "authorization_code"},
                    {"code", code},
                    {"redirect_uri", kRedirectUri},
                    {"client_id", kClientId},
                    {"code_verifier", pkce.verifier}};
    // A name already in the form has its value replaced, and a new name is appended.
    // {"code_verifier", ""} thus sends one empty verifier, not a second field beside the good one.
    for (auto& [name, value] : extra) {
      bool replaced = false;
      for (auto& field : form) {
        if (field.first == name) {
          field.second = value;
          replaced = true;
        }
      }
      if (!replaced) form.emplace_back(name, value);
    }
    return PostForm("/auth/v1/token", form);
  }

  // The line end has to go: the grant needs the bare token, and the search of the log would miss
  // the token if a newline were still attached.
  std::string CompanionToken() {
    std::string token = Trimmed(ReadAll(Settings().companionTokenFile));
    secrets.push_back(token);
    return token;
  }
};

// The error code must stand under both "code" and "error". The ASSERT inside leaves only this
// helper, so the calling test carries on after a failure.
void ExpectErrorDocument(const Reply& reply, int status, const std::string& code) {
  EXPECT_EQ(reply.status, status);
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which the
  // object check below reports together with the body.
  const auto document = nlohmann::json::parse(reply.body, nullptr, false);
  ASSERT_TRUE(document.is_object()) << reply.body;
  EXPECT_EQ(document.value("code", ""), code);
  EXPECT_EQ(document.value("error", ""), code);
  EXPECT_EQ(document.value("__class__", ""), "error");
  EXPECT_FALSE(document.value("message", "").empty());
  EXPECT_EQ(reply.headers.count("cache-control") ? reply.headers.at("cache-control") : "",
            "no-store");
}

TEST_F(AccountServiceTest, TheAuthorisationPageOffersSignInOrAccountCreationWithEscapedValues) {
  const Pkce pkce;
  // The quote and bracket would close the attribute and open a script element if the page wrote
  // the state unescaped.
  FormFields params = AuthorizeParams(pkce, "s\"><script>x</script>");
  Reply reply = testing_http::Get(Port(), "/authorize?" + EncodeForm(params));
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(reply.body, HasSubstr("Sign in to Ostravel"));
  EXPECT_THAT(reply.body, HasSubstr("value=\"s&quot;&gt;&lt;script&gt;x&lt;/script&gt;\""));
  // This forbids a plain script tag anywhere in the page, so giving the page an inline script of
  // its own would fail here too.
  EXPECT_THAT(reply.body, Not(HasSubstr("<script>")));
  EXPECT_THAT(reply.body, HasSubstr("prompt=register"));  // the link to account creation
  // The form may lead only here and, through the redirect that answers it, to the app.
  EXPECT_THAT(reply.headers["content-security-policy"],
              HasSubstr("form-action 'self' qxqxquillfen-test-client:"));
  EXPECT_THAT(reply.headers["content-security-policy"], Not(HasSubstr("*")));

  params.emplace_back("prompt", "register");
  reply = testing_http::Get(Port(), "/authorize?" + EncodeForm(params));
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(reply.body, HasSubstr("Create your Ostravel account"));
  EXPECT_THAT(reply.body, HasSubstr("name=\"mode\" value=\"register\""));
  // and its link leads back to signing in.
  const auto link = reply.body.find("id=\"switch-mode\"");
  ASSERT_NE(link, std::string::npos);
  // The cut runs from the id to the end of its tag, so the link's address must follow the id. The
  // request's own parameters have to survive the switch, while the prompt must be dropped.
  EXPECT_THAT(reply.body.substr(link, reply.body.find('>', link) - link),
              AllOf(HasSubstr("code_challenge="), Not(HasSubstr("prompt"))));
}

TEST_F(AccountServiceTest, ARefusedAuthorisationRedirectsWithTheErrorOnlyToTheAppsAddress) {
  struct Case {
    const char* name;
    std::function<void(FormFields&)> change;
    int status;
    const char* error;  // in the redirect; nullptr: a page, no redirect
    bool withState;
  };
  // Overwrites the fields of that name where they stand and adds nothing when there are none.
  auto set = [](const char* name, const char* value) {
    return [name, value](FormFields& f) {
      for (auto& field : f) {
        if (field.first == name) field.second = value;
      }
    };
  };
  auto drop = [](const char* name) {
    return [name](FormFields& f) {
      std::erase_if(f, [name](const auto& field) { return field.first == name; });
    };
  };
  // The rows fall in two groups. While the client or its redirect address is in doubt the answer
  // is a 400 page, since redirecting would send the browser to an unconfirmed address. Once both
  // match, errors travel back in a 302. A repeated client_id belongs to the first group even
  // though both values are right. The short challenge has 3 characters, where a SHA-256 digest in
  // base64url takes 43.
  const Case kCases[] = {
      {"unknown client", set("client_id", "someone-else"), 400, nullptr, false},
      {"other redirect URI", set("redirect_uri", "https://evil.example/cb"), 400, nullptr, false},
      {"redirect URI with a suffix", set("redirect_uri", "qxqxquillfen-test-client://auth/x"), 400,
       nullptr, false},
      {"token response type", set("response_type", "token"), 302, "unsupported_response_type",
       true},
      {"no state", drop("state"), 302, "invalid_request", false},
      {"plain challenge method", set("code_challenge_method", "plain"), 302, "invalid_request",
       true},
      {"no challenge", drop("code_challenge"), 302, "invalid_request", true},
      {"short challenge", set("code_challenge", "abc"), 302, "invalid_request", true},
      {"repeated parameter", [](FormFields& f) { f.emplace_back("client_id", kClientId); }, 400,
       nullptr, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Pkce pkce;
    FormFields params = AuthorizeParams(pkce);
    c.change(params);
    const Reply reply = testing_http::Get(Port(), "/authorize?" + EncodeForm(params));
    EXPECT_EQ(reply.status, c.status);
    const std::string location =
        reply.headers.count("location") ? reply.headers.at("location") : "";
    // A page case must have no Location at all, and there is then no redirect query to take apart.
    if (c.error == nullptr) {
      EXPECT_EQ(location, "");
      EXPECT_THAT(reply.body, HasSubstr("Sign-in refused"));
      continue;
    }
    ASSERT_TRUE(location.starts_with(std::string(kRedirectUri) + "?")) << location;
    const FormFields answer = ParseForm(location.substr(location.find('?') + 1));
    EXPECT_EQ(Find(answer, "error"), c.error);
    EXPECT_EQ(Find(answer, "code"), std::nullopt);
    // Comparing optionals tells a missing state from an empty one: when the request had none, the
    // redirect must not carry the field.
    EXPECT_EQ(Find(answer, "state"),
              c.withState ? std::optional<std::string>("state-123") : std::nullopt);
  }
}

TEST_F(AccountServiceTest, ASignInGivesAOneTimeCodeForASignedTokenWithTheAccountClaims) {
  const Pkce pkce;
  const std::string code = SignIn(pkce);
  // SignIn only notes its failures, so the test has to stop here itself when no code came back.
  ASSERT_FALSE(code.empty());

  const Reply reply = Redeem(code, pkce);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.headers.at("cache-control"), "no-store");
  const auto document = nlohmann::json::parse(reply.body);
  const std::string accessToken = document.at("access_token");
  secrets.push_back(accessToken);
  secrets.push_back(document.at("refresh_token"));
  EXPECT_EQ(document.at("token_type"), "Bearer");
  // The default accessTokenLifetime, which Settings() leaves alone.
  EXPECT_EQ(document.at("expires_in"), 3600);
  EXPECT_TRUE(service->signer().Verify(accessToken));

  // The app's own reader finds both ids at the paths it reads.
  const auto member = service->members().Find(kEmail);
  ASSERT_TRUE(member);
  EXPECT_EQ(document.at("account_id"), member->accountId);
  EXPECT_EQ(Jwt::GetQXAccountId<JwtPayload>(crypto, accessToken), member->accountId);
  EXPECT_EQ(Jwt::GetKavAccountId<JwtPayload>(crypto, accessToken), member->kavId);
  // A JWT is three base64url parts joined by dots, and the part before the first dot is its
  // header.
  const auto header =
      nlohmann::json::parse(Base64UrlDecode(accessToken.substr(0, accessToken.find('.'))));
  EXPECT_EQ(header.at("alg"), "RS256");

  // Single use.
  ExpectErrorDocument(Redeem(code, pkce), 400, "invalid_grant");
}

TEST_F(AccountServiceTest, TheTokenEndpointRefusesWithTheFittingErrorDocument) {
  struct Case {
    const char* name;
    FormFields extra;
    double secondsLater;
    int status;
    const char* error;
  };
  const Pkce other;
  // Each row spoils one thing in a valid redemption. The expired row waits 61 seconds against the
  // default code lifetime of 60. The clock is never set back, but later rows sign in afresh and
  // get codes dated from the advanced time.
  const Case kCases[] = {
      {"another verifier", {{"code_verifier", other.verifier}}, 0, 400, "invalid_grant"},
      {"no verifier", {{"code_verifier", ""}}, 0, 400, "invalid_grant"},
      {"another redirect URI", {{"redirect_uri", "qxqxother://auth"}}, 0, 400, "invalid_grant"},
      {"another client", {{"client_id", "someone-else"}}, 0, 401, "invalid_client"},
      {"expired code", {}, 61, 400, "invalid_grant"},
      {"unknown grant type", {{"grant_type", "password"}}, 0, 400, "unsupported_grant_type"},
      {"unknown code", {{"code", "not-a-code"}}, 0, 400, "invalid_grant"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Pkce pkce;
    const std::string code = SignIn(pkce);
    clock.Advance(std::chrono::milliseconds(static_cast<long>(c.secondsLater * 1000)));
    ExpectErrorDocument(Redeem(code, pkce, c.extra), c.status, c.error);
    // A code refused at redemption stays spent: the right request after it is refused too.
    if (std::string(c.name) != "unknown code" && std::string(c.error) == "invalid_grant") {
      // The unknown-code row is left out because its real code was never presented. In the expired
      // row the clock has not moved back, so the second refusal would follow from the code's age
      // alone.
      ExpectErrorDocument(Redeem(code, pkce), 400, "invalid_grant");
    }
  }
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    // The raw connection sends the request text as written, so one loop can try several methods.
    testing_http::RawConnection connection(Port());
    connection.Send(std::string(method) +
                    " /auth/v1/token HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    const Reply reply = connection.ReadReply();
    ExpectErrorDocument(reply, 405, "invalid_request");
    // HTTP requires a 405 answer to name the permitted methods in Allow.
    EXPECT_EQ(reply.headers.count("allow") ? reply.headers.at("allow") : "", "POST");
  }
  ExpectErrorDocument(
      testing_http::Post(Port(), "/auth/v1/token", "{}", {"Content-Type: application/json"}), 400,
      "invalid_request");
  // A missing grant_type is a malformed request, unlike an unknown one, which the table above
  // expects as unsupported_grant_type.
  ExpectErrorDocument(PostForm("/auth/v1/token", {{"client_id", kClientId}}), 400,
                      "invalid_request");
}

TEST_F(AccountServiceTest, AWrongPasswordOrUnknownAddressShowsTheErrorOnThePage) {
  // The first pair has a known address with a wrong password, the second an unknown address with a
  // password that is right for someone else. Both must show the same message, so the page does not
  // tell which addresses have accounts.
  for (const auto& [email, password] :
       {std::pair<std::string, std::string>{kEmail, "not the password"},
        {"nobody@quillfen.test", kPassword}}) {
    SCOPED_TRACE(email);
    const Pkce pkce;
    FormFields form = AuthorizeParams(pkce);
    form.emplace_back("mode", "signin");
    form.emplace_back("email", email);
    form.emplace_back("password", password);
    const Reply reply = PostForm("/authorize", form);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.count("location"), 0u);
    EXPECT_THAT(reply.body, HasSubstr("The e-mail address or the password is not right."));
    EXPECT_THAT(reply.body, HasSubstr("value=\"" + email + "\""));  // kept for another try
  }
  // Adding it after the posts is early enough, because TearDown searches the log at the end.
  secrets.push_back("not the password");
}

TEST_F(AccountServiceTest, AccountCreationMakesAMemberWhoSignsInLater) {
  // The apostrophe and the spaces also make the password pass through form encoding and back
  // unchanged.
  const std::string password = "a new member's password";
  secrets.push_back(password);
  auto create = [&](const std::string& email) {
    const Pkce pkce;
    FormFields form = AuthorizeParams(pkce);
    form.emplace_back("mode", "register");
    form.emplace_back("email", email);
    form.emplace_back("password", password);
    return PostForm("/authorize", form);
  };
  // Creating an account answers with a redirect, as a sign-in does, so the new member need not
  // fill in a second form.
  EXPECT_EQ(create("new@quillfen.test").status, 302);
  // Only the case differs from the first address, and it must still count as the same account.
  const Reply again = create("NEW@quillfen.test");
  EXPECT_EQ(again.status, 200);
  EXPECT_THAT(again.body, HasSubstr("An account with this e-mail address exists"));
  EXPECT_THAT(create("no-at-sign").body, HasSubstr("valid e-mail address"));

  const Pkce pkce;
  // The same pair serves both calls, since the challenge sent at sign-in has to match the verifier
  // sent at redemption.
  const Reply reply = Redeem(SignIn(pkce, "new@quillfen.test", password), pkce);
  ASSERT_EQ(reply.status, 200);
  const std::string token = nlohmann::json::parse(reply.body).at("access_token");
  secrets.push_back(token);
  EXPECT_EQ(Jwt::GetQXAccountId<JwtPayload>(crypto, token),
            service->members().Find("new@quillfen.test")->accountId);
}

TEST_F(AccountServiceTest, TheCompanionsRefreshTokenIsGrantedUntilItIsRevoked) {
  const auto file = Settings().companionTokenFile;
  ASSERT_TRUE(std::filesystem::exists(file));
  // Masked to the permission bits, the mode must be exactly 0600: the owner may read and write,
  // group and others nothing.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string token = CompanionToken();
  const FormFields grant{
      {"client_id", kClientId}, {"grant_type", "refresh_token"}, {"refresh_token", token}};

  const Reply reply = PostForm("/auth/v1/token", grant);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto document = nlohmann::json::parse(reply.body);
  // This grant returns its token under "refresh", while the code grant uses "refresh_token". The
  // loop checks presence only.
  for (const char* member : {"access_token", "refresh", "expires_in", "token_type", "scope",
                             "country", "account_id", "profile_id"}) {
    EXPECT_TRUE(document.contains(member)) << member;
  }
  const std::string accessToken = document.at("access_token");
  secrets.push_back(accessToken);
  const auto member = service->members().Find(kEmail);
  EXPECT_EQ(document.at("account_id"), member->accountId);
  // Tokens from this grant are read through JwtRefreshPayload, those from a sign-in through
  // JwtPayload; both must lead to the same two ids.
  EXPECT_EQ(Jwt::GetQXAccountId<JwtRefreshPayload>(crypto, accessToken), member->accountId);
  EXPECT_EQ(Jwt::GetKavAccountId<JwtRefreshPayload>(crypto, accessToken), member->kavId);

  // The token is good here, so the refusal shows that the client is checked as well.
  ExpectErrorDocument(PostForm("/auth/v1/token", {{"client_id", "someone-else"},
                                                  {"grant_type", "refresh_token"},
                                                  {"refresh_token", token}}),
                      401, "invalid_client");
  ExpectErrorDocument(PostForm("/auth/v1/token", {{"client_id", kClientId},
                                                  {"grant_type", "refresh_token"},
                                                  {"refresh_token", "guessed"}}),
                      400, "invalid_grant");

  EXPECT_EQ(testing_http::Post(Port(), "/dev/revoke", "").status, 200);
  ExpectErrorDocument(PostForm("/auth/v1/token", grant), 400, "invalid_grant");
}

TEST_F(AccountServiceTest, ARestartKeepsKeyAndMembersAndASignedOutCompanionLeavesNoToken) {
  const std::string keyId = service->signer().KeyId();
  EXPECT_TRUE(service->signer().DrewKey());
  const std::string accountId = service->members().Find(kEmail)->accountId;
  // Must be read before the restart, which removes the file.
  const std::string firstToken = CompanionToken();

  Start(/*companionSignedIn=*/false);
  EXPECT_FALSE(service->signer().DrewKey());
  // The same key id means that the restart loaded the stored key instead of drawing another.
  EXPECT_EQ(service->signer().KeyId(), keyId);
  EXPECT_EQ(service->members().Find(kEmail)->accountId, accountId);
  EXPECT_FALSE(std::filesystem::exists(Settings().companionTokenFile));
  EXPECT_EQ(std::filesystem::status(folder / "standin" / "signing-key.pem").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Neither a password nor a refresh token is kept in the clear.
  const std::string database = ReadAll(folder / "standin" / "accounts.sqlite3") +
                               ReadAll(folder / "standin" / "accounts.sqlite3-wal");
  // Finding the address proves that the right files were read; missing ones would read as empty
  // and pass the two checks below. The write-ahead log is included because SQLite can hold recent
  // rows there until a checkpoint moves them into the main file.
  EXPECT_THAT(database, HasSubstr(kEmail));
  EXPECT_THAT(database, Not(HasSubstr(kPassword)));
  EXPECT_THAT(database, Not(HasSubstr(firstToken)));
}

TEST_F(AccountServiceTest, LegalPagesAnswerAndTheDeletionPageRecordsARequest) {
  EXPECT_THAT(testing_http::Get(Port(), "/legal/terms").body, HasSubstr("Terms of service"));
  EXPECT_THAT(testing_http::Get(Port(), "/legal/privacy").body, HasSubstr("Privacy policy"));
  EXPECT_THAT(testing_http::Get(Port(), "/privacy/delete-account").body,
              HasSubstr("id=\"deletion-form\""));
  ExpectErrorDocument(testing_http::Get(Port(), "/nothing-here"), 404, "not_found");
  // The page exists but takes no POST, hence 405 and not 404. The code differs from the token
  // endpoint's, which reports invalid_request for a wrong method.
  ExpectErrorDocument(testing_http::Post(Port(), "/legal/terms", ""), 405, "method_not_allowed");

  const Reply reply =
      PostForm("/privacy/delete-account", {{"email", kEmail}, {"reason", "testing the stand-in"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(reply.body, HasSubstr("Your request is recorded"));
  EXPECT_EQ(service->members().DeletionRequestCount(), 1);
}

TEST_F(AccountServiceTest, AnOversizedRequestIsRefusedBeforeItIsReadWithTheErrorDocument) {
  // One byte over the limit: 65,537 against 65,536.
  const Reply reply = testing_http::Post(
      Port(), "/auth/v1/token", std::string(AccountService::kMaxBodyBytes + 1, 'a'), {kFormHeader});
  ExpectErrorDocument(reply, 413, "request_too_large");
}

}  // namespace
}  // namespace quillfen::devservices
