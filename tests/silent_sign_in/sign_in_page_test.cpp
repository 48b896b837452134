// The account stand-in's sign-in page in a real headless Chromium, driven by the app's own
// authorisation-code flow: a member types into the page (through DevTools, as fill_sign_in.py
// does), a wrong password comes back as an error line on the page, and a sign-in or an account
// creation ends the flow with a signed token for that member.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "account/jwt.h"
#include "account/jwt_payload.h"
#include "backends/chromium/chromium_process.h"
#include "backends/chromium/chromium_web_view.h"
#include "backends/curl/curl_http.h"
#include "backends/openssl/openssl_crypto.h"
#include "fakes/capturing_log.h"
#include "support/account_standin.h"

extern char** environ;

namespace quillfen {
namespace {

using namespace std::chrono_literals;

constexpr const char* kClientId = "quillfen-page-test";
constexpr const char* kEmail = "member@quillfen.test";
constexpr const char* kPassword = "the development password";

// Runs fill_sign_in.py beside the flow; its output is the page's error line, if asked for.
class Member {
 public:
  // Starts the script and returns without waiting for it. The output file is named after the test
  // process alone, so two Members alive at once would share it; the tests keep one at a time.
  Member(const std::filesystem::path& chromiumLog, const std::string& action, bool switchMode,
         const std::string& email, const std::string& password)
      : output_(std::filesystem::path(::testing::TempDir()) /
                ("fill-sign-in-" + std::to_string(::getpid()) + ".out")) {
    const std::string script = QUILLFEN_SOURCE_DIR "/tests/silent_sign_in/fill_sign_in.py";
    const std::string log = chromiumLog.string();
    // Debian's own Python: the packaged WebSocket client is installed for it.
    std::vector<std::string> args{"/usr/bin/python3", script, log, action};
    if (switchMode) args.emplace_back("switch");
    // argv and envp only point into the strings of `args` and `environment`, so those vectors must
    // be complete before the pointers are taken and must live until posix_spawn returns. Both
    // arrays end in a null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The address and the password go through the environment, so they don't appear in the child's
    // argument list.
    std::vector<std::string> environment{"SIGN_IN_EMAIL=" + email, "SIGN_IN_PASSWORD=" + password};
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected, to a file emptied first and readable by its owner alone;
    // standard error stays that of the test.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc =
        posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn reports failure by its return value and may leave pid_ unspecified, so -1 marks
    // that there is no child to wait for.
    if (rc != 0) pid_ = -1;
  }
  // Waits for a child that is still running, so none is left unreaped and the file is no longer
  // being written when it is removed.
  ~Member() {
    if (pid_ > 0) Finish();
    std::filesystem::remove(output_);
  }
  // A copy would wait for the same child and remove the same file.
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  // Its exit status and what it printed, the trailing line break removed.
  std::pair<int, std::string> Finish() {
    int status = -1;
    // The output is complete only once the child has exited, so the wait comes before the read.
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    // A later call, or the destructor, then skips the wait. Such a second call returns -1 as the
    // status, though it still reads the text.
    pid_ = -1;
    std::string text;
    if (std::FILE* file = std::fopen(output_.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, file) != nullptr) text += buffer;
      std::fclose(file);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // A child ended by a signal gives -1, and so does one that never started, because the initial
    // status of -1 doesn't count as a normal exit.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

class SignInPageInChromiumTest : public ::testing::Test {
 protected:
  std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("sign-in-page-" + std::to_string(::getpid()));
  fakes::CapturingLog standInLog;
  fakes::CapturingLog appLog;
  std::unique_ptr<test_support::AccountStandIn> standIn;
  backends::CurlHttp http;
  backends::OpenSslCrypto crypto;
  std::unique_ptr<backends::ChromiumWebViewPlatform> platform;

  void SetUp() override {
    // A skip leaves out the test body but not TearDown, which then finds both pointers null and
    // both logs empty.
    if (!backends::FindChromium("")) GTEST_SKIP() << "Chromium is not installed";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    devservices::AccountServiceSettings settings;
    settings.clientId = kClientId;
    settings.dataFolder = folder / "standin";
    settings.developmentEmail = kEmail;
    settings.developmentPassword = kPassword;
    settings.passwordIterations = 1000;
    standIn = std::make_unique<test_support::AccountStandIn>(settings, standInLog);
    backends::ChromiumOptions options;
    options.headless = backends::HeadlessMode::Yes;
    options.stderrPath = ChromiumLog().string();
    // Port 0 lets Chromium pick a free debugging port. It announces the choice on standard error,
    // which the line above sends to the log file whose path the script is given.
    options.extraArguments = {"--remote-debugging-port=0"};
    platform = std::make_unique<backends::ChromiumWebViewPlatform>(options, appLog, http, crypto);
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : standInLog.Lines())
        std::printf("stand-in: %s\n", line.message.c_str());
      for (const auto& line : appLog.Lines()) std::printf("app: %s\n", line.message.c_str());
    }
    // The browser side goes before the server it talks to, and both before the searches, so that
    // lines logged while shutting down are checked as well.
    platform.reset();
    standIn.reset();
    for (const auto* log : {&standInLog, &appLog}) {
      EXPECT_FALSE(log->Contains(kPassword));
      // A JWS begins with its JSON header in Base64url, and `{"` followed by a letter always
      // encodes to "eyJ".
      EXPECT_FALSE(log->Contains("eyJ"));  // no JWS of any kind
    }
    std::filesystem::remove_all(folder);
  }

  std::filesystem::path ChromiumLog() const { return folder / "chromium.log"; }

  std::unique_ptr<OAuthFlow> StartFlow(const std::string& prompt) {
    const std::string base = standIn->server.BaseUrl() + "/";
    OAuthFlowSettings settings;
    settings.clientId = kClientId;
    settings.redirectUri = standIn->service.RedirectUri();
    settings.authorizationEndpoint = base + "authorize";
    settings.tokenEndpoint = base + "auth/v1/token";
    settings.scope = "openid offline_access";
    settings.prompt = prompt;
    return platform->StartAuthorizationCodeFlow(settings);
  }

  // An empty result means that 60 seconds passed without an end; a flow that failed returns an
  // outcome without a token but with an error message.
  static std::optional<OAuthFlowOutcome> Outcome(OAuthFlow& flow) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto outcome = flow.Poll()) return outcome;
      std::this_thread::sleep_for(16ms);
    }
    return std::nullopt;
  }
};

TEST_F(SignInPageInChromiumTest, AWrongPasswordStaysOnThePageAndTheRightOneEndsTheFlow) {
  auto flow = StartFlow("");
  {
    // This Member has its own block so that its output file is removed before the next Member
    // opens one of the same name.
    Member member(ChromiumLog(), "expect-error", false, kEmail, "not the password");
    const auto [status, error] = member.Finish();
    ASSERT_EQ(status, 0) << error;
    EXPECT_EQ(error, "The e-mail address or the password is not right.");
  }
  EXPECT_FALSE(flow->Poll()) << "a refused sign-in ends nothing";
  // The same flow goes on: the second attempt is typed into the page that refused the first.
  Member member(ChromiumLog(), "submit", false, kEmail, kPassword);
  const auto outcome = Outcome(*flow);
  EXPECT_EQ(member.Finish().first, 0);
  ASSERT_TRUE(outcome && outcome->token) << (outcome ? outcome->errorMessage : "no outcome");
  EXPECT_TRUE(standIn->service.signer().Verify(outcome->token->accessToken));
  EXPECT_EQ(Jwt::GetQXAccountId<JwtPayload>(crypto, outcome->token->accessToken),
            standIn->service.members().Find(kEmail)->accountId);
  EXPECT_FALSE(outcome->token->refreshToken.empty());
}

TEST_F(SignInPageInChromiumTest, AnAccountMadeOnThePageSignsTheNewMemberIn) {
  const struct {
    const char* name;
    const char* prompt;
    bool followTheLink;
    const char* email;
  } kCases[] = {
      {"opened for account creation", "register", false, "first@quillfen.test"},
      {"through the sign-in page's link", "", true, "second@quillfen.test"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto flow = StartFlow(c.prompt);
    Member member(ChromiumLog(), "submit", c.followTheLink, c.email, "a new member's password");
    const auto outcome = Outcome(*flow);
    EXPECT_EQ(member.Finish().first, 0);
    ASSERT_TRUE(outcome && outcome->token) << (outcome ? outcome->errorMessage : "no outcome");
    const auto created = standIn->service.members().Find(c.email);
    ASSERT_TRUE(created);
    EXPECT_EQ(Jwt::GetQXAccountId<JwtPayload>(crypto, outcome->token->accessToken),
              created->accountId);
  }
}

}  // namespace
}  // namespace quillfen
