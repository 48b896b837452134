/*
 * Drives the Chromium web view platform through its public calls and checks what comes back: page
 * events, sign-in outcomes, log lines and the requests a local web server received. The first
 * tests need no browser; they check the launch arguments and what happens with an executable that
 * is missing or misbehaves. The others share one platform, one server and one Site, built once for
 * the suite and skipped where Chromium is not found. A test loads a path, Serve records the
 * request and picks the page or redirect for that path, and the test polls the view or flow until
 * the awaited result or a deadline. Because the Site and the log are shared, tests look at the
 * latest request or compare counts taken before and after.
 */
#include "backends/chromium/chromium_web_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "backends/chromium/chromium_process.h"
#include "backends/chromium/pkce.h"
#include "backends/chromium/url_encoding.h"
#include "backends/curl/curl_http.h"
#include "backends/openssl/openssl_crypto.h"
#include "fakes/capturing_log.h"
#include "platform/percent_coding.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"

namespace quillfen::backends {
namespace {

using test_support::HtmlReply;
using test_support::JsonReply;
using test_support::LoopbackServer;
using test_support::ReceivedRequest;
using test_support::RedirectReply;
using test_support::ScriptedReply;
using Kind = WebViewEvent::Kind;

// A limit for failing runs only: the loops that use it leave as soon as they have what they wait
// for, so a long value does not slow a passing run.
constexpr auto kDeadline = std::chrono::seconds(30);
constexpr auto kFrame = std::chrono::milliseconds(5);
constexpr const char* kClientId = "testclient";
// The loopback server never serves this address; Serve only sends the browser towards it, and the
// flow has to pick the answer up from there.
constexpr const char* kRedirectUri = "qxqxtestclient://auth";

TEST(ChromiumArgumentsTest, SandboxIsOffOnlyForRootAndHeadlessOnlyWhenAsked) {
  ChromiumLaunch launch;
  launch.userDataDir = "/tmp/profile";
  launch.headless = false;
  auto arguments = ChromiumArguments(launch);
  // Captures `arguments` by reference, so the same lambda looks through the second list once
  // `arguments` is assigned again below.
  const auto has = [&](std::string_view flag) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
  };
  EXPECT_TRUE(has("--remote-debugging-pipe"));
  EXPECT_TRUE(has("--user-data-dir=/tmp/profile"));
  EXPECT_TRUE(has("--disable-background-networking"));
  EXPECT_FALSE(has("--no-sandbox"));
  EXPECT_FALSE(has("--headless"));
  EXPECT_FALSE(has("--disable-popup-blocking"));
  // Each flag expected absent above is expected present once its field is switched on, so the pair
  // of checks shows that the fields, not a fixed list, decide.
  launch.asRoot = true;
  launch.headless = true;
  launch.popupsAllowed = true;
  arguments = ChromiumArguments(launch);
  EXPECT_TRUE(has("--no-sandbox"));
  EXPECT_TRUE(has("--headless"));
  EXPECT_TRUE(has("--disable-popup-blocking"));
}

// Stand-ins for a Chromium that is there but unusable.
struct BrokenBrowser {
  BrokenBrowser() {
    // mkdtemp overwrites the six X's in place, which is why this is a mutable string and why
    // `folder` is taken from it only after the call.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillfen-broken-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    folder = pattern;
  }
  ~BrokenBrowser() { std::filesystem::remove_all(folder); }
  // Writes a shell script into the folder and returns its path, ready for
  // ChromiumOptions::executable. With owner_read alone the file exists but cannot be started,
  // which gives the "not executable" case.
  std::string Script(const std::string& name, const std::string& body,
                     std::filesystem::perms permissions = std::filesystem::perms::owner_all) const {
    const auto path = folder / name;
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    // That matters because Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, permissions);
    return path.string();
  }
  std::filesystem::path folder;
};

TEST(ChromiumWebViewPlatformTest, AnUnusableChromiumMeansNoSafeBrowsing) {
  BrokenBrowser broken;
  // The silent script imitates Chromium's side of --remote-debugging-pipe: commands arrive on
  // descriptor 3, each ended by a NUL byte, hence `<&3` and grep's -z. With -q grep exits at the
  // first match, so the script ends when Browser.close arrives, and exec makes grep the started
  // process itself instead of a child of the shell.
  const struct {
    const char* name;
    std::string executable;
    // The beginning of the expected message; for a script it stops before the path, since the
    // folder's name differs on each run.
    std::string logged;
  } kCases[] = {
      {"missing", "/nonexistent/chromium",
       "Chromium is not usable: Chromium was not found at /nonexistent/chromium"},
      {"not executable", broken.Script("plain", "exit 0", std::filesystem::perms::owner_read),
       "Chromium is not usable: Chromium was not found at"},
      {"exits at once", broken.Script("exits", "exit 1"), "Chromium is not usable: The browser"},
      // Reads the pipe and answers nothing until it is told to close.
      {"never answers", broken.Script("silent", "exec grep -qz Browser.close <&3"),
       "Chromium is not usable: The browser did not answer Browser.getVersion in time"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Declared before the platform and so destroyed after it: the platform keeps references to
    // `http` and `crypto`, which have to outlive it.
    fakes::CapturingLog log;
    CurlHttp http;
    OpenSslCrypto crypto;
    ChromiumOptions options;
    options.executable = c.executable;
    options.headless = HeadlessMode::Yes;
    // The silent script uses up this whole wait, so a short one keeps that case quick.
    options.startTimeout = std::chrono::milliseconds(300);
    ChromiumWebViewPlatform platform(options, log, http, crypto);
    EXPECT_FALSE(platform.IsSafeBrowsingSupported());
    EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
  }
}

TEST(ChromiumWebViewPlatformTest, WithoutChromiumFlowsFailAndViewsCannotOpen) {
  fakes::CapturingLog log;
  CurlHttp http;
  OpenSslCrypto crypto;
  ChromiumOptions options;
  options.executable = "/nonexistent/chromium";
  ChromiumWebViewPlatform platform(options, log, http, crypto);
  OAuthFlowSettings settings;
  settings.clientId = "c";
  settings.redirectUri = "qxqxc://auth";
  // Nothing is expected to reach these addresses: the flow already fails for want of a browser.
  settings.authorizationEndpoint = "http://127.0.0.1:1/a";
  settings.tokenEndpoint = "http://127.0.0.1:1/t";
  auto flow = platform.StartAuthorizationCodeFlow(settings);
  // One Poll without a loop is enough, because a flow that cannot start has its error outcome
  // ready when StartAuthorizationCodeFlow returns.
  auto outcome = flow->Poll();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->errorCode, -1);
  EXPECT_NE(outcome->errorMessage.find("Chromium was not found"), std::string::npos);
  EXPECT_FALSE(flow->Poll()) << "an outcome is delivered once";
  auto view = platform.CreateWebView();
  // A view reports the same trouble differently from a flow: creating it succeeds, and the
  // exception comes with the first Load, which is when its page would open.
  EXPECT_THROW(view->Load("http://127.0.0.1:1/", ShouldEncode::Yes), std::runtime_error);
}

// What the stand-in pages and the stand-in account service saw.
struct Site {
  // Guards `requests`, `hits` and `challenge`, which Serve changes while a test may be reading
  // them.
  std::mutex mutex;
  std::vector<ReceivedRequest> requests;
  // Visits per path, counted by Serve, so that a page can answer its first visit differently from
  // later ones.
  std::map<std::string, int> hits;
  std::string challenge;  // of the last authorization request
  OpenSslCrypto crypto;   // the stand-in's, and the platform's

  // Returns copies in order of arrival, so the caller can go on using them after the lock is
  // released, and back() is the latest. The path is compared as it was sent: "/a%20page.html"
  // matches, "/a page.html" does not.
  std::vector<ReceivedRequest> RequestsTo(const std::string& path) {
    std::lock_guard lock(mutex);
    std::vector<ReceivedRequest> found;
    for (const auto& r : requests) {
      if (r.Path() == path) found.push_back(r);
    }
    return found;
  }
};

// Appends the query as it stands, so callers pass it already encoded.
std::string RedirectWith(const std::string& query) {
  return std::string(kRedirectUri) + "?" + query;
}

// Answers one request by its path, holding the lock throughout. The request is recorded before a
// page is chosen, so paths that end in a 404 show up in RequestsTo as well.
ScriptedReply Serve(Site& site, const ReceivedRequest& request) {
  std::lock_guard lock(site.mutex);
  site.requests.push_back(request);
  const int hit = ++site.hits[request.Path()];
  const auto query = ParseQuery(request.Query());
  // Encoded again because it goes back into a redirect's query, where a bare & or = in it would
  // change how the query is split.
  const std::string state = PercentEncode(FindMember(query, "state").value_or(""));
  if (request.Path() == "/page.html" || request.Path() == "/a%20page.html") {
    return HtmlReply("<html><body>page</body></html>");
  }
  if (request.Path() == "/missing.html") return HtmlReply("<p>not here</p>", 404);
  // The fetch does not hold the page's load back, so the report may arrive after the view has said
  // the page is finished; the test has to wait for it separately.
  if (request.Path() == "/size.html") {
    return HtmlReply(
        "<meta name=viewport "
        "content='width=device-width,initial-scale=1'><script>fetch('/report?w=' "
        "+ innerWidth + '&h=' + innerHeight + '&r=' + devicePixelRatio + '&t=' + "
        "navigator.maxTouchPoints)</script>");
  }
  // The content does not matter: what a page reports is in the query, which was recorded above.
  if (request.Path() == "/report") return HtmlReply("ok");
  // The image is part of the page, so the page has asked for it before it has loaded.
  if (request.Path() == "/dialogs.html") {
    return HtmlReply(
        "<script>alert('Hello'); const ok = confirm('Go on?'); const name = prompt('Name', "
        "'Ann'); document.write('<img src=\"/report?ok=' + ok + '&name=' + name + "
        "'\">')</script>");
  }
  // Closing waits for the load event, so the page has loaded before it asks to close. Only the
  // first visit gets the script; a later one gets a page that stays open.
  if (request.Path() == "/close-once.html") {
    return HtmlReply(hit == 1
                         ? "<script>window.addEventListener('load', () => window.close())</script>"
                         : "<p>kept</p>");
  }
  if (request.Path() == "/authorize") {
    // Kept for /token, which checks the verifier against it. Each authorization overwrites the
    // last one, so flows on one Site must run one after another.
    site.challenge = FindMember(query, "code_challenge").value_or("");
    return RedirectReply(RedirectWith("code=code-1&state=" + state));
  }
  // Reaches the redirect address by script instead of by an HTTP redirect, so both ways of getting
  // there are covered. The plus signs stand for spaces: the test expects "The member declined".
  if (request.Path() == "/authorize-denied") {
    const std::string target =
        RedirectWith("error=access_denied&error_description=The+member+declined&state=" + state);
    return HtmlReply("<script>location.href = '" + target + "'</script>");
  }
  if (request.Path() == "/authorize-forged") {
    return RedirectReply(RedirectWith("code=code-1&state=forged"));
  }
  // A page that sends the view to the app's address with an error of its own making.
  if (request.Path() == "/authorize-forged-error") {
    const std::string target =
        RedirectWith("error=access_denied&error_description=Call+0800+forged+now&state=forged");
    return HtmlReply("<script>location.href = '" + target + "'</script>");
  }
  if (request.Path() == "/authorize-close") {
    return HtmlReply("<script>window.addEventListener('load', () => window.close())</script>");
  }
  if (request.Path() == "/token") {
    // FindMember gives an empty optional for an absent field, which equals none of the expected
    // strings, so leaving out the grant type, code, client id or redirect address makes the
    // request invalid.
    const auto form = ParseQuery(request.body);
    const bool valid =
        FindMember(form, "grant_type") == "authorization_code" &&
        FindMember(form, "code") == "code-1" && FindMember(form, "client_id") == kClientId &&
        FindMember(form, "redirect_uri") == kRedirectUri &&
        CodeChallengeS256(site.crypto, FindMember(form, "code_verifier").value_or("")) ==
            site.challenge;
    if (!valid) {
      return JsonReply(R"({"error":"invalid_grant","error_description":"Verifier mismatch"})", 400);
    }
    return JsonReply(
        R"({"access_token":"access-1","token_type":"Bearer","scope":"openid","refresh_token":"refresh-1","expires_in":3600,"id_token":"id-1"})");
  }
  return HtmlReply("no such page", 404);
}

// One browser and one site for the whole suite: starting Chromium is the slow part.
class ChromiumWebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves `platform_` null, which SetUp takes as the sign to skip each test.
    if (!FindChromium("")) return;
    // Comes first because the server's handler dereferences `site_` and the platform uses its
    // `crypto`.
    site_ = new Site;
    server_ =
        new LoopbackServer([](const ReceivedRequest& request) { return Serve(*site_, request); });
    log_ = new fakes::CapturingLog;
    http_ = new CurlHttp;
    ChromiumOptions options;
    options.headless = HeadlessMode::Yes;
    platform_ = new ChromiumWebViewPlatform(options, *log_, *http_, site_->crypto);
  }
  // The platform goes first, as it refers to `http_` and to the crypto inside `site_`; the site
  // goes last, after the server whose handler uses it. Where Chromium was not found the pointers
  // are null and the deletes do nothing.
  static void TearDownTestSuite() {
    delete platform_;
    delete http_;
    delete server_;
    delete log_;
    delete site_;
    platform_ = nullptr;
  }
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running, so the bodies can use the shared
    // pointers without checking them.
    if (!platform_) GTEST_SKIP() << "Chromium is not installed (scripts/install-deps installs it)";
  }

  // Polls like the main thread does once a frame, until `done` says so or the deadline passes.
  static std::vector<WebViewEvent> PollUntil(WebView& view,
                                             const std::function<bool(const WebViewEvent&)>& done) {
    std::vector<WebViewEvent> seen;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto& event : view.TakeEvents()) {
        seen.push_back(event);
        // Events behind the match in the same batch are dropped, so after a success back() is the
        // awaited event and the list holds what led up to it.
        if (done(event)) return seen;
      }
      std::this_thread::sleep_for(kFrame);
    }
    // Reached only at the deadline. ADD_FAILURE does not end the test, so the caller gets the
    // events seen so far, possibly none; that is why tests assert that the list is not empty
    // before they rely on it.
    std::string paths;
    {
      std::lock_guard lock(site_->mutex);
      for (const auto& r : site_->requests) paths += r.Path() + " ";
    }
    ADD_FAILURE() << "requests: " << paths
                  << "; the web view did not report the awaited event in time; it reported "
                  << seen.size() << " events, the last "
                  << (seen.empty() ? -1 : static_cast<int>(seen.back().kind)) << " "
                  << (seen.empty() ? "" : seen.back().url + " " + seen.back().error);
    return seen;
  }

  // Runs one whole sign-in against the loopback server and returns its outcome. `authorizePath`
  // chooses how the service behaves, while the exchange goes to /token in each case.
  static OAuthFlowOutcome RunFlow(const std::string& authorizePath,
                                  const std::string& prompt = {}) {
    OAuthFlowSettings settings;
    settings.clientId = kClientId;
    settings.redirectUri = kRedirectUri;
    settings.authorizationEndpoint = server_->Url(authorizePath);
    settings.tokenEndpoint = server_->Url("/token");
    settings.scope = "openid offline_access";
    settings.prompt = prompt;
    auto flow = platform_->StartAuthorizationCodeFlow(settings);
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto outcome = flow->Poll()) {
        // Checked here so that each flow run through this helper also proves that its outcome is
        // handed out a single time.
        EXPECT_FALSE(flow->Poll()) << "an outcome is delivered once";
        return *outcome;
      }
      std::this_thread::sleep_for(kFrame);
    }
    ADD_FAILURE() << "the flow did not end in time; the site saw "
                  << site_->RequestsTo(authorizePath).size() << " request(s) for " << authorizePath;
    // An empty outcome, with the failure already recorded, so the caller's own checks still run.
    return {};
  }

  // True for an error status too: /missing.html finishes with 404. A connection that is refused
  // comes as PageFailed instead.
  static bool IsFinished(const WebViewEvent& e) { return e.kind == Kind::PageFinished; }

  static inline Site* site_ = nullptr;
  static inline LoopbackServer* server_ = nullptr;
  static inline fakes::CapturingLog* log_ = nullptr;
  static inline CurlHttp* http_ = nullptr;
  static inline ChromiumWebViewPlatform* platform_ = nullptr;
};

TEST_F(ChromiumWebViewTest, SafeBrowsingIsSupportedWhenChromiumStartsAndAnswers) {
  // A platform of its own: the answer has to start the browser, not find it running.
  fakes::CapturingLog log;
  ChromiumOptions options;
  options.headless = HeadlessMode::Yes;
  ChromiumWebViewPlatform platform(options, log, *http_, site_->crypto);
  EXPECT_TRUE(platform.IsSafeBrowsingSupported());
  EXPECT_FALSE(log.Contains("Chromium is not usable"));
  EXPECT_TRUE(platform_->IsSafeBrowsingSupported()) << "and with the browser already running";
}

TEST_F(ChromiumWebViewTest, ReportsStartedAndFinishedPagesWithUrlAndStatus) {
  const struct {
    const char* path;
    int status;
  } kCases[] = {{"/page.html", 200}, {"/missing.html", 404}};
  auto view = platform_->CreateWebView();
  view->Show();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const std::string url = server_->Url(c.path);
    view->Load(url, ShouldEncode::Yes);
    // The front is checked as well as the back, so nothing may come before PageStarted, and
    // nothing left over from the first page may turn up in the second case.
    const auto events = PollUntil(*view, IsFinished);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, Kind::PageStarted);
    EXPECT_EQ(events.front().url, url);
    EXPECT_EQ(events.back().kind, Kind::PageFinished);
    EXPECT_EQ(events.back().url, url);
    EXPECT_EQ(events.back().statusCode, c.status);
  }
}

TEST_F(ChromiumWebViewTest, LoadEncodesWhatMayNotStandInAUrl) {
  auto view = platform_->CreateWebView();
  view->Load(server_->Url("/a page.html?q=x y"), ShouldEncode::Yes);
  const auto events = PollUntil(*view, IsFinished);
  // The spaces in the path and in the query both become %20, while the characters that structure
  // the address stay as they are.
  EXPECT_EQ(events.back().url, server_->Url("/a%20page.html?q=x%20y"));
  const auto requests = site_->RequestsTo("/a%20page.html");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().Query(), "q=x%20y");
}

// The page is drawn as the phone (1080 x 1920 at 420 dpi, a scale of 2.625) with touch: its
// viewport is the frame in CSS pixels.
TEST_F(ChromiumWebViewTest, TheFrameSetsThePhonesViewport) {
  // The frame is divided by 2.625 and rounded to the nearest whole pixel: 1080 gives 411.4, so
  // 411, and 1920 gives 731.4, so 731; 540 gives 205.7, so 206, and 960 gives 365.7, so 366.
  // Cutting the fraction off would fail the second case.
  const struct {
    ScreenRect frame;
    const char* reported;
  } kCases[] = {
      {{0, 0, 1080, 1920}, "w=411&h=731&r=2.625&t=5"},
      {{0, 0, 540, 960}, "w=206&h=366&r=2.625&t=5"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reported);
    // Other tests and the previous case also leave requests to /report, so a new one is recognised
    // by the count growing.
    const std::size_t before = site_->RequestsTo("/report").size();
    auto view = platform_->CreateWebView();
    // Set before the load, because the page reads its viewport once, when its script runs.
    view->SetFrame(c.frame);
    view->Load(server_->Url("/size.html"), ShouldEncode::Yes);
    view->Show();
    PollUntil(*view, IsFinished);
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (site_->RequestsTo("/report").size() == before &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kFrame);
    }
    const auto reports = site_->RequestsTo("/report");
    ASSERT_GT(reports.size(), before) << "the page never reported its size";
    EXPECT_EQ(reports.back().Query(), c.reported);
  }
}

// The width and height in a PNG's header; nothing when the bytes are no PNG.
std::optional<std::pair<int, int>> PngSize(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A PNG starts with an 8-byte signature, then the first chunk's 4-byte length and 4-byte type
  // IHDR, then width and height of 4 bytes each: 24 bytes in all, with the width at 16 and the
  // height at 20.
  if (bytes.size() < 24 || bytes.substr(0, 8) != std::string("\x89PNG\r\n\x1a\n", 8) ||
      bytes.substr(12, 4) != "IHDR")
    return std::nullopt;
  // Reads four bytes, highest first: 00 00 01 9C gives 1 * 256 + 156 = 412. The cast to unsigned
  // char matters where char is signed, as 9C would otherwise count as a negative number.
  const auto at = [&](std::size_t i) {
    int value = 0;
    for (std::size_t k = i; k < i + 4; ++k)
      value = value * 256 + static_cast<unsigned char>(bytes[k]);
    return value;
  };
  return std::pair{at(16), at(20)};
}

TEST_F(ChromiumWebViewTest, EachLoadedPageIsPicturedAtItsSizeButNotAnErrorPage) {
  test_support::TempFolder folder("quillfen-pictures");
  std::mutex mutex;
  std::vector<std::string> asked;  // the kinds of page, in order
  // Called on the browser's reader thread, hence the mutex. The kind is added before the name is
  // made, so the first picture is 1.png and the second 2.png.
  platform_->SetPagePictures([&](std::string_view page) {
    std::lock_guard lock(mutex);
    asked.emplace_back(page);
    return (folder.path() / (std::to_string(asked.size()) + ".png")).string();
  });
  // However the test ends, the suite's platform takes no more pictures into this folder.
  const std::unique_ptr<void, std::function<void(void*)>> stop(
      &folder, [](void*) { platform_->SetPagePictures({}); });
  // Waits for the file, which may appear after PageFinished. At the deadline it returns the path
  // all the same; PngSize then finds no PNG there and the assertion below fails.
  const auto pictureAppears = [&](const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!std::filesystem::exists(folder.path() / name) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kFrame);
    }
    return folder.path() / name;
  };
  const test_support::RefusingPort refusing;
  auto view = platform_->CreateWebView();
  view->Show();
  // The failing load comes first on purpose: a picture of its error page would take 1.png and add
  // a third entry to `asked`.
  view->Load("http://127.0.0.1:" + std::to_string(refusing.Port()) + "/", ShouldEncode::Yes);
  PollUntil(*view, [](const WebViewEvent& e) { return e.kind == Kind::PageFailed; });
  const struct {
    int width;
    int height;
  } kFrames[] = {{412, 732}, {300, 200}};
  int number = 0;
  for (const auto& frame : kFrames) {
    SCOPED_TRACE(frame.width);
    view->SetFrame({0, 0, frame.width, frame.height});
    view->Load(server_->Url("/page.html"), ShouldEncode::Yes);
    PollUntil(*view, IsFinished);
    const auto size = PngSize(pictureAppears(std::to_string(++number) + ".png"));
    ASSERT_TRUE(size) << "no PNG of the loaded page";
    EXPECT_EQ(*size, std::pair(frame.width, frame.height));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, (std::vector<std::string>{"webview", "webview"}))
      << "one picture per loaded page, none of the error page";
}

// Headless, nobody can answer a page's dialog: the page is not left waiting for ever.
TEST_F(ChromiumWebViewTest, HeadlessAPagesDialogsAreAnsweredAsReturnWouldAnswerThem) {
  auto view = platform_->CreateWebView();
  view->Load(server_->Url("/dialogs.html"), ShouldEncode::Yes);
  view->Show();
  const auto events = PollUntil(*view, IsFinished);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, Kind::PageFinished);
  // No waiting loop as for /size.html: the image's request is recorded before the page can finish.
  const auto reports = site_->RequestsTo("/report");
  ASSERT_FALSE(reports.empty());
  // OK makes confirm return true and prompt return its default text, Ann.
  EXPECT_EQ(reports.back().Query(), "ok=true&name=Ann");
  for (const char* line : {"A page's alert was answered OK, as no one sees it headless: Hello",
                           "A page's confirm was answered OK, as no one sees it headless: Go on?",
                           "A page's prompt was answered OK, as no one sees it headless: Name"}) {
    EXPECT_TRUE(log_->Contains(line)) << line;
  }
}

TEST_F(ChromiumWebViewTest, AnUnreachableAddressFails) {
  // Kept in scope for the whole test, so that the port goes on refusing while the page loads.
  const test_support::RefusingPort refusing;
  auto view = platform_->CreateWebView();
  const std::string url = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/";
  view->Load(url, ShouldEncode::Yes);
  const auto events =
      PollUntil(*view, [](const WebViewEvent& e) { return e.kind == Kind::PageFailed; });
  EXPECT_EQ(events.back().url, url);
  EXPECT_EQ(events.back().error, "net::ERR_CONNECTION_REFUSED");
  EXPECT_EQ(std::count_if(events.begin(), events.end(), IsFinished), 0)
      << "the error page is no finished page";
}

TEST_F(ChromiumWebViewTest, APageThatClosesItselfAsksToClose) {
  auto view = platform_->CreateWebView();
  const std::string url = server_->Url("/close-once.html");
  // Has to be the suite's first request for this path, as Serve sends the closing script on the
  // first hit only.
  view->Load(url, ShouldEncode::Yes);
  view->Show();
  const auto events =
      PollUntil(*view, [](const WebViewEvent& e) { return e.kind == Kind::CloseRequested; });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().url, url);
}

TEST_F(ChromiumWebViewTest, AClosedPageIsReportedAndOpensAgainWithTheNextLoad) {
  auto view = platform_->CreateWebView();
  const std::string url = server_->Url("/page.html");
  view->Load(url, ShouldEncode::Yes);
  view->Show();
  PollUntil(*view, IsFinished);
  // Taken before the crash, so the last check also catches a reload of the page that nobody asked
  // for.
  const auto loadsBefore = site_->RequestsTo("/page.html").size();
  // The renderer's end stands in for a window the member closed: the page is gone either way.
  view->Load("chrome://crash", ShouldEncode::No);
  const auto isClose = [](const WebViewEvent& e) { return e.kind == Kind::CloseRequested; };
  auto events = PollUntil(*view, isClose);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().url, "chrome://crash");
  // Hidden, it stays closed until it is given a page again.
  view->Hide();
  view->Load(url, ShouldEncode::Yes);
  events = PollUntil(*view, IsFinished);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().url, url);
  // The close was already taken with the crash's events; it must not be told again for the
  // reopened page.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), isClose), 0);
  EXPECT_EQ(site_->RequestsTo("/page.html").size(), loadsBefore + 1);
}

TEST_F(ChromiumWebViewTest, TheFlowExchangesTheCodeWithTheVerifier) {
  // With an empty prompt the parameter must be absent from the authorization request, not present
  // with no value; the last check in the loop tells the two apart.
  for (const std::string prompt : {"register", ""}) {
    SCOPED_TRACE("prompt '" + prompt + "'");
    const auto outcome = RunFlow("/authorize", prompt);
    ASSERT_TRUE(outcome.token) << outcome.errorCode << " " << outcome.errorMessage;
    EXPECT_EQ(*outcome.token,
              (OAuthToken{"access-1", "Bearer", "openid", "refresh-1", 3600, "id-1"}));

    const auto authorization = ParseQuery(site_->RequestsTo("/authorize").back().Query());
    EXPECT_EQ(FindMember(authorization, "response_type"), "code");
    EXPECT_EQ(FindMember(authorization, "client_id"), kClientId);
    EXPECT_EQ(FindMember(authorization, "redirect_uri"), kRedirectUri);
    EXPECT_EQ(FindMember(authorization, "scope"), "openid offline_access");
    EXPECT_EQ(FindMember(authorization, "code_challenge_method"), "S256");
    EXPECT_EQ(FindMember(authorization, "state").value_or("").size(), 43u);
    EXPECT_EQ(FindMember(authorization, "prompt"),
              prompt.empty() ? std::nullopt : std::optional(prompt));
  }
  // The access token and the code must not reach the log. The log is the suite's, so lines from
  // tests that ran earlier are searched too.
  for (const auto& line : log_->Lines()) {
    EXPECT_EQ(line.message.find("access-1"), std::string::npos);
    EXPECT_EQ(line.message.find("code-1"), std::string::npos);
  }
}

TEST_F(ChromiumWebViewTest, RedirectsThatEndTheFlowWithAnError) {
  const struct {
    const char* path;
    std::int64_t code;
    std::string message;
  } kCases[] = {
      {"/authorize-denied", -1, "access_denied: The member declined"},
      // An answer with another state is nobody's answer: the flow ends as a cancel.
      {"/authorize-forged", kOAuthUserCancelled, "User cancelled"},
      {"/authorize-forged-error", kOAuthUserCancelled, "User cancelled"},
      {"/authorize-close", kOAuthUserCancelled, "User cancelled"},
  };
  // Earlier tests may have exchanged codes, so the count is compared with this one instead of with
  // zero.
  const auto exchangesBefore = site_->RequestsTo("/token").size();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const auto outcome = RunFlow(c.path);
    EXPECT_FALSE(outcome.token);
    EXPECT_EQ(outcome.errorCode, c.code);
    EXPECT_EQ(outcome.errorMessage, c.message);
  }
  EXPECT_EQ(site_->RequestsTo("/token").size(), exchangesBefore) << "no code was exchanged";
  int refused = 0;
  for (const auto& line : log_->Lines()) {
    // The forged answers carry this word in their state and, in one case, in their description as
    // well, so neither text may be copied into the log.
    EXPECT_EQ(line.message.find("forged"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("0800"), std::string::npos) << line.message;
    if (line.message == "A sign-in answer without this sign-in's state was refused") ++refused;
  }
  // One for /authorize-forged and one for /authorize-forged-error. The log is shared, so the
  // number holds only while no other test in the suite sends a wrong state.
  EXPECT_EQ(refused, 2);
}

TEST_F(ChromiumWebViewTest, AFlowDestroyedWhileItRunsEndsQuietly) {
  OAuthFlowSettings settings;
  settings.clientId = kClientId;
  settings.redirectUri = kRedirectUri;
  // This page never leads to the redirect address, so the flow is still running when it is
  // destroyed.
  settings.authorizationEndpoint = server_->Url("/page.html");
  settings.tokenEndpoint = server_->Url("/token");
  auto flow = platform_->StartAuthorizationCodeFlow(settings);
  EXPECT_FALSE(flow->Poll());
  flow.reset();
  // The browser is still usable afterwards.
  EXPECT_TRUE(RunFlow("/authorize").token);
}

}  // namespace
}  // namespace quillfen::backends
