// The local HTTP server through the real listener, with real HTTP clients on loopback.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "backends/desktop/desktop_folder_reader.h"
#include "backends/desktop/system_clocks.h"
#include "backends/http_listener/beast_http_listener.h"
#include "backends/zip/zip_package_reader.h"
#include "fakes/capturing_log.h"
#include "fakes/fake_package_reader.h"
#include "gamehost/simple_http_server.h"
#include "platform/json.h"
#include "support/http_client.h"

namespace quillfen {
namespace {

using testing_http::Get;
using testing_http::RawConnection;
using testing_http::Reply;

// Checks SimpleHTTPServer over real sockets: files from a temporary folder, entries of an app
// package and calls of controller methods. The fixture makes a folder for each test, and Start
// builds a server on a free port and waits until it listens. Requests then go through Fetch, or
// through a raw connection where a test needs several requests on one connection or control of the
// reading. The controller records its calls, so a test can compare the answer with what really
// ran. Later tests cover stopping, refused hosts, links, FIFOs and damaged packages.
struct EchoResult {
  std::string value;
  static constexpr auto kJsonFields = std::tuple{JsonField("value", &EchoResult::value)};
};

// Has one method for each kind of parameter the dispatcher must handle or refuse. The records are
// atomic because server threads write them while the test's thread reads them.
class TestController : public MethodController {
 public:
  std::atomic<int> logoutCalls{0};
  std::atomic<int> gamecompletedCalls{0};
  std::atomic<std::thread::id> logoutThread{};
  // 64 bits wide, so the 16-bit, 32-bit and 64-bit methods can share it. -1 stands for no call, so
  // no case may expect -1 from a successful one.
  std::atomic<std::int64_t> lastNumber{-1};

  void logout() {
    logoutThread = std::this_thread::get_id();
    ++logoutCalls;
  }
  void gamecompleted() { ++gamecompletedCalls; }
  void add(std::int32_t n) { lastNumber = n; }
  void withDefault(std::int32_t n) { lastNumber = n; }
  void wide(std::int64_t n) { lastNumber = n; }
  void narrow(std::int16_t n) { lastNumber = n; }
  void real(double) {}
  // Returns the text as it came, so the reply shows what the query parser made of the value.
  EchoResult echo(std::string x) { return {std::move(x)}; }
  void fail() { throw std::runtime_error("the game host fell over"); }
  // Shares the public name "over" with over2 below. A name with two methods isn't callable and
  // gives 404.
  void over(std::int32_t) {}
  void over2(std::string) {}

  // The table is built once, on the first call, and shared by all instances. That works because it
  // holds member pointers and no object.
  const ControllerMethodTable& Methods() const override {
    static const ControllerMethodTable table{
        Method("logout", &TestController::logout, {}),
        Method("gamecompleted", &TestController::gamecompleted, {}),
        Method("add", &TestController::add, {ParameterSpec{"n"}}),
        Method("withDefault", &TestController::withDefault, {ParameterSpec{"n", std::int32_t{7}}}),
        Method("wide", &TestController::wide, {ParameterSpec{"n"}}),
        Method("narrow", &TestController::narrow, {ParameterSpec{"n"}}),
        Method("real", &TestController::real, {ParameterSpec{"x"}}),
        Method("echo", &TestController::echo, {ParameterSpec{"x"}}),
        Method("fail", &TestController::fail, {}),
        Method("over", &TestController::over, {ParameterSpec{"n"}}),
        Method("over", &TestController::over2, {ParameterSpec{"s"}}),
    };
    return table;
  }
};

// The serializer hook that Start attaches. Without one, a method still runs but its answer is a
// 500.
std::string CompactJson(const ControllerResult& result) { return WriteJson(result.ToJsonValue()); }

class HttpServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time in other processes
    // out of each other's folders.
    base_ = std::filesystem::temp_directory_path() /
            ("quillfen_http_" + std::to_string(::getpid()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    // A past process with the same id may have left a folder behind, and its files would change
    // what the server finds.
    std::filesystem::remove_all(base_);
    // The root is a subfolder, so a test can put files beside it that are outside the root yet
    // still removed with base_.
    std::filesystem::create_directories(base_ / "www");
    root_ = (base_ / "www").string();
  }
  void TearDown() override {
    // The server goes first, so nothing serves from the folder while it is being deleted.
    server_.reset();
    std::filesystem::remove_all(base_);
  }

  void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  enum class ShouldAttach { No, Yes };

  // Starts a server on an ephemeral port with the hook attached, and waits until it listens.
  void Start(std::string root, ShouldAttach attach = ShouldAttach::Yes,
             MainThreadQueue* queue = nullptr) {
    // Port 0 asks the system for a free port. With no queue, controller calls run on a server
    // thread, since the test's own thread is blocked in its request.
    server_ = std::make_unique<SimpleHTTPServer>(
        std::move(root), 0, &controller_, 16,
        SimpleHTTPServer::Services{log_, listeners_, package_, folders_, wallClock_, queue});
    // Attached before the test learns the port, so none of its requests can arrive ahead of the
    // hook.
    if (attach == ShouldAttach::Yes) server_->OnJsonSerialized += CompactJson;
    port_ = server_->WaitUntilListening();
    // WaitUntilListening gives 0 when the server can't listen. This assertion leaves only Start:
    // the test itself goes on, marked as failed.
    ASSERT_NE(port_, 0);
  }
  Reply Fetch(const std::string& path, const std::vector<std::string>& headers = {}) {
    return Get(port_, path, headers);
  }

  std::filesystem::path base_;
  std::string root_;
  fakes::CapturingLog log_;
  backends::BeastHttpListenerFactory listeners_;
  fakes::FakePackageReader package_;
  backends::DesktopFolderReader folders_;
  backends::SystemWallClock wallClock_;
  TestController controller_;
  // Declared after the log, readers, clock and controller it uses, so it is also destroyed before
  // them.
  std::unique_ptr<SimpleHTTPServer> server_;
  int port_ = 0;
};

// Matches the form "Sun, 06 Nov 1994 08:49:37 GMT". Only the shape is checked, not whether the
// weekday fits the date.
const std::regex kHttpDate(
    R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$)");

TEST_F(HttpServerTest, ServesFilesOfTheFileSystemWithTheirMimeTypes) {
  struct Case {
    const char* file;
    const char* type;
  };
  // The extension decides the type, and its letter case doesn't matter. Extensions such as .json,
  // .wasm and .wav, and names without one, give application/octet-stream.
  const Case cases[] = {{"index.html", "text/html"},
                        {"img/LOGO.PNG", "image/png"},
                        {"game.js", "application/x-javascript"},
                        {"style.CSS", "text/css"},
                        {"data.json", "application/octet-stream"},
                        {"game.wasm", "application/octet-stream"},
                        {"tone.wav", "application/octet-stream"},
                        {"music.mp3", "audio/mpeg"},
                        {"README", "application/octet-stream"},
                        {"photo.JPEG", "image/jpeg"}};
  for (const auto& c : cases)
    WriteFile(base_ / "www" / c.file, std::string("content of ") + c.file);
  Start(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Reply reply = Fetch(std::string("/") + c.file);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], c.type);
    EXPECT_EQ(reply.body, std::string("content of ") + c.file);
    EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size()));
    EXPECT_TRUE(std::regex_match(reply.headers["date"], kHttpDate)) << reply.headers["date"];
    EXPECT_TRUE(std::regex_match(reply.headers["last-modified"], kHttpDate));
  }
}

TEST_F(HttpServerTest, AnswersWhatItCannotFindWithTheNotFoundPage) {
  Start(root_);
  // A missing file, a root without a default document, an escaped name and a method name in
  // capitals. The last shows that method names are matched by exact case.
  for (const char* path : {"/missing.html", "/", "/a%20b.html", "/LOGOUT"}) {
    SCOPED_TRACE(path);
    Reply reply = Fetch(path);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.headers["content-type"], "text/html");
    // The size of the built-in page is fixed here and again in the default document test, so a
    // change to its text must change both.
    EXPECT_EQ(reply.headers["content-length"], "508");
    EXPECT_EQ(reply.body, SimpleHTTPServer::default404Page);
    EXPECT_EQ(reply.body.size(), 508u);
    EXPECT_TRUE(std::regex_match(reply.headers["date"], kHttpDate));
    EXPECT_EQ(reply.headers.count("last-modified"), 0u);
  }
  EXPECT_TRUE(log_.Contains("NOT FOUND"));
  EXPECT_EQ(controller_.logoutCalls, 0);
}

// The path is compared without unescaping, so "/c%20d.html" finds a file whose name really
// contains "%20", and a name with a space can't be reached by its escaped form.
TEST_F(HttpServerTest, FindsAFileNamedWithASpaceOnlyUnderItsEscapedName) {
  WriteFile(base_ / "www" / "a b.html", "spaced");
  WriteFile(base_ / "www" / "c%20d.html", "escaped");
  Start(root_);
  EXPECT_EQ(Fetch("/a%20b.html").status, 404);
  EXPECT_EQ(Fetch("/c%20d.html").body, "escaped");
}

TEST_F(HttpServerTest, TakesDefaultDocumentsOnlyFromTheFileSystem) {
  WriteFile(base_ / "www" / "default.htm", "default.htm");
  WriteFile(base_ / "www" / "index.htm", "index.htm");
  Start(root_);
  // With both present, index.htm wins over default.htm.
  EXPECT_EQ(Fetch("/").body, "index.htm");
  server_.reset();

  package_.Add("index.html", "from the package");
  Start("");
  // The package does hold index.html, but a request for "/" isn't mapped to it there. Only the
  // full name works.
  Reply reply = Fetch("/");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.headers["content-length"], "508");
  EXPECT_EQ(Fetch("/index.html").body, "from the package");
}

TEST_F(HttpServerTest, ServesThePackageIgnoringLetterCaseAndLogsTheSteps) {
  package_.Add("index.html", "<html>game</html>");
  package_.Add("img/Logo.png", "PNG");
  Start("");
  // Drops what starting the server logged, so the exact list below holds this one request's
  // messages.
  log_.Clear();
  Reply page = Fetch("/index.html?platform=android");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html");
  EXPECT_EQ(page.headers["content-length"], "17");
  EXPECT_TRUE(std::regex_match(page.headers["date"], kHttpDate));
  // Package entries are sent without Last-Modified, unlike files from the folder.
  EXPECT_EQ(page.headers.count("last-modified"), 0u);
  // The query is logged with its question mark but not as part of the name looked up. The numbered
  // steps must come in this order, with no 3 among them.
  EXPECT_EQ(log_.Messages(LogLevel::Info),
            (std::vector<std::string>{"?platform=android", "1", "2", "4", "5"}));

  Reply logo = Fetch("/img/LOGO.PNG");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.headers["content-type"], "image/png");
  EXPECT_EQ(logo.body, "PNG");
}

// The relative root "game" exists both as a folder below the working directory and as a prefix in
// the package. Only the package's file may be served.
TEST_F(HttpServerTest, ServesThePackageUnderARelativeRootButNeverTheWorkingDirectory) {
  // Runs inside this test's own temporary folder, which it may fill freely.
  const auto previous = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back at the end, before
  // TearDown deletes this folder.
  std::filesystem::current_path(base_);
  WriteFile(base_ / "game" / "local.txt", "local");
  package_.Add("game/index.html", "game page");
  Start("game");
  EXPECT_EQ(Fetch("/index.html").body, "game page");
  EXPECT_EQ(Fetch("/local.txt").status, 404);
  std::filesystem::current_path(previous);
}

TEST_F(HttpServerTest, AnswersBrokenQueriesWith500AndServesTheNextRequest) {
  Start(root_);
  // A piece without "=", an empty piece between two "&", a name given twice and a lone "&". The
  // last path names nothing that exists and still gives 500, not 404, so the query is checked
  // before the path is looked up.
  const char* broken[] = {"/echo?x", "/echo?x=1&&y=2", "/echo?x=1&x=2", "/echo?&", "/missing?y"};
  // One connection serves all the cases, which shows that a 500 leaves it usable for the next
  // request.
  RawConnection connection(port_);
  for (const char* path : broken) {
    SCOPED_TRACE(path);
    log_.Clear();
    Reply reply = connection.Request(path, port_);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(log_.Messages(LogLevel::Info).size(), 2u);  // the query, then the failure
    Reply next = connection.Request("/echo?x=ok", port_);
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, R"({"value":"ok"})");
  }
}

// A client's text is quoted cut to the log's bound and never reaches the status line.
TEST_F(HttpServerTest, QuotesALongBrokenQueryCutAndAnswersWithAFixedReason) {
  Start(root_);
  const std::string name(3000, 'q');
  const std::string cut = LogValue(name);
  // Makes sure that LogValue really shortens the name. Otherwise the comparisons below would also
  // pass for text logged in full.
  ASSERT_LT(cut.size(), 300u);
  struct Case {
    std::string query;
    std::string failure;
  };
  const Case cases[] = {
      {"?" + name, "The query piece '" + cut + "' has no value."},
      {"?" + name + "=1&" + name + "=2", "The query names '" + cut + "' twice."},
  };
  RawConnection connection(port_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.substr(0, 20));
    log_.Clear();
    Reply reply = connection.Request("/echo" + c.query, port_);
    EXPECT_EQ(reply.status, 500);
    // Only the standard reason here, while a failed parameter conversion puts its own message in
    // the reason.
    EXPECT_EQ(reply.reason, "Internal Server Error");
    EXPECT_EQ(log_.Messages(LogLevel::Info),
              (std::vector<std::string>{LogValue(c.query), c.failure}));
  }
}

TEST_F(HttpServerTest, KeepsQueryValuesEscapedAndDropsExtraParts) {
  Start(root_);
  struct Case {
    const char* path;
    const char* body;
  };
  // "%41" isn't turned into "A" and "+" isn't turned into a space. "x=1=2" splits into three parts
  // and the third is dropped, a parameter the method doesn't have is ignored, and a second "?" is
  // skipped.
  const Case cases[] = {{"/echo?x=%41", R"({"value":"%41"})"},
                        {"/echo?x=1=2", R"({"value":"1"})"},
                        {"/echo?x=", R"({"value":""})"},
                        {"/echo?x=a+b&unused=1", R"({"value":"a+b"})"},
                        {"/echo??x=1", R"({"value":"1"})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Reply reply = Fetch(c.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(HttpServerTest, NeverServesAFileOutsideTheRoot) {
  WriteFile(base_ / "secret.txt", "secret");
  WriteFile(base_ / "www" / "sub" / "inner.txt", "inner");
  // The package holds a secret too, because a path refused by the folder is looked up in the
  // package next.
  package_.Add("secret.txt", "package secret");
  package_.Add("(base)/secret.txt", "package secret");
  Start(root_);
  const std::string absolute = (base_ / "secret.txt").string();
  // Plain, percent-escaped and backslash forms of climbing out, and absolute paths behind one or
  // two slashes.
  const std::string paths[] = {"/../secret.txt",           "/sub/../../secret.txt",
                               "/%2e%2e/secret.txt",       "/%2E%2E%2Fsecret.txt",
                               "/..%2fsecret.txt",         "/..\\secret.txt",
                               "/sub\\..\\..\\secret.txt", "/" + absolute,
                               "//" + absolute.substr(1),  "/./../secret.txt"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    Reply reply = Fetch(path);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
  }
  // Dot segments aren't refused as such: a path that climbs but ends inside the root still gives
  // its file.
  EXPECT_EQ(Fetch("/sub/../sub/inner.txt").body, "inner");
}

TEST_F(HttpServerTest, PrefersTheFileSystemOverMethodsOverThePackage) {
  // The same name exists as a file and as a method, and the file must win without the method being
  // called.
  WriteFile(base_ / "www" / "logout", "a file named logout");
  // Package names are formed from the root and the request path, so the entry needs the root in
  // front to be a candidate at all.
  package_.Add(root_ + "/gamecompleted", "a packaged file named gamecompleted");
  package_.Add(root_ + "/packaged.txt", "packaged");
  Start(root_);
  EXPECT_EQ(Fetch("/logout").body, "a file named logout");
  EXPECT_EQ(controller_.logoutCalls, 0);
  Reply method = Fetch("/gamecompleted");
  EXPECT_EQ(method.body, R"({"msg":"Success"})");
  EXPECT_EQ(controller_.gamecompletedCalls, 1);
  // Neither a file nor a method has this name, so the lookup reaches the package.
  EXPECT_EQ(Fetch("/packaged.txt").body, "packaged");
}

TEST_F(HttpServerTest, DispatchesRequestPathsToControllerMethods) {
  Start(root_);
  struct Case {
    const char* path;
    long status;
    std::int64_t number;  // -1: the method must not have set one
    const char* reason;
  };
  // Text is converted with a 32-bit limit even for the 64-bit parameter: 2147483647 passes and
  // 2147483648 fails. The 16-bit one also refuses 40000, being above 32767. "%2012" fails because
  // it isn't unescaped to a space and 12, and in "/add/deeper/segments" only the first segment
  // names the method.
  const Case cases[] = {
      {"/add?n=12", 200, 12, "OK"},
      {"/add?n=+12", 200, 12, "OK"},
      {"/add?n=-12", 200, -12, "OK"},
      {"/add?n=abc", 500, -1, "The value of parameter 'n' is not an integer."},
      {"/add?n=%2012", 500, -1, "The value of parameter 'n' is not an integer."},
      {"/add?n=2147483648", 500, -1,
       "The value of parameter 'n' is too large or too small for a 32-bit integer."},
      {"/add", 500, -1, "Missing parameter 'n' does not have a default value."},
      {"/add?m=1", 500, -1, "Missing parameter 'n' does not have a default value."},
      {"/withDefault", 200, 7, "OK"},
      {"/withDefault?n=3", 200, 3, "OK"},
      {"/wide?n=2147483647", 200, 2147483647, "OK"},
      {"/wide?n=2147483648", 500, -1,
       "The value of parameter 'n' is too large or too small for a 32-bit integer."},
      {"/narrow?n=-32768", 200, -32768, "OK"},
      {"/narrow?n=40000", 500, -1,
       "The value of parameter 'n' is too large or too small for a 16-bit integer."},
      {"/real?x=1.5", 500, -1, "Parameter 'x' cannot take a text value."},
      {"/add/deeper/segments?n=5", 200, 5, "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Set back before each case, so a number left by the previous one can't pass for this one's.
    controller_.lastNumber = -1;
    Reply reply = Fetch(c.path);
    EXPECT_EQ(reply.status, c.status);
    // The cause of a failed call travels in the status line's reason, while the body stays empty.
    EXPECT_EQ(reply.reason, c.reason);
    EXPECT_EQ(reply.headers["content-type"], "application/json");
    EXPECT_EQ(controller_.lastNumber, c.number);
    if (c.status == 200) {
      EXPECT_EQ(reply.body, R"({"msg":"Success"})");
    } else {
      EXPECT_EQ(reply.body, "");
      EXPECT_TRUE(log_.Contains(c.reason));
    }
  }
}

TEST_F(HttpServerTest, AnswersLogoutWithTheSuccessDocument) {
  Start(root_);
  // Further path segments and unknown parameters don't change which method runs or keep it from
  // running.
  for (const char* path : {"/logout", "/logout/again", "/logout?x=1"}) {
    SCOPED_TRACE(path);
    const int before = controller_.logoutCalls;
    Reply reply = Fetch(path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], "application/json");
    EXPECT_EQ(reply.headers["content-length"], "17");
    EXPECT_EQ(reply.body, R"({"msg":"Success"})");
    // Exactly one call for each request, so nothing is repeated on the way.
    EXPECT_EQ(controller_.logoutCalls, before + 1);
  }
  EXPECT_EQ(Fetch("/LOGOUT").status, 404);
  // Two methods are registered as "over", and the server doesn't choose between them by parameter.
  EXPECT_EQ(Fetch("/over?n=1").status, 404);
}

TEST_F(HttpServerTest, AnswersEveryRequestMethodAlike) {
  WriteFile(base_ / "www" / "a.txt", "alpha");
  Start(root_);
  RawConnection connection(port_);
  // The Host header must carry the server's own port, since any other port is refused with 403.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "OPTIONS"}) {
    SCOPED_TRACE(method);
    const int before = controller_.gamecompletedCalls;
    // All requests share one connection. The zero length tells the server that no body follows, so
    // the next bytes are read as a new request.
    connection.Send(std::string(method) + " /gamecompleted HTTP/1.1\r\n" + host +
                    "Content-Length: 0\r\n\r\n");
    const Reply call = connection.ReadReply();
    EXPECT_EQ(call.status, 200);
    EXPECT_EQ(call.body, R"({"msg":"Success"})");
    EXPECT_EQ(controller_.gamecompletedCalls, before + 1);
    connection.Send(std::string(method) + " /a.txt HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(connection.ReadReply().body, "alpha");
  }
}

TEST_F(HttpServerTest, ReportsAFailingMethodWithTheGenericText) {
  Start(root_);
  Reply reply = Fetch("/fail");
  EXPECT_EQ(reply.status, 500);
  // The client gets only this general text. What the method threw is found in the log alone, in
  // the same single error entry.
  EXPECT_EQ(reply.reason, "Exception has been thrown by the target of an invocation.");
  EXPECT_EQ(reply.body, "");
  const auto errors = log_.Messages(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Exception has been thrown by the target of an invocation."),
            std::string::npos);
  EXPECT_NE(errors[0].find("the game host fell over"), std::string::npos);
}

TEST_F(HttpServerTest, RunsTheMethodButAnswers500WithoutASerializer) {
  Start(root_, ShouldAttach::No);
  Reply reply = Fetch("/logout");
  // The result is serialized after the call, so the method's effect has already happened when the
  // answer becomes a 500.
  EXPECT_EQ(controller_.logoutCalls, 1);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.reason, SimpleHTTPServer::kNoSerializerText);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(log_.Messages(LogLevel::Error),
            std::vector<std::string>{std::string(SimpleHTTPServer::kNoSerializerText)});
}

TEST_F(HttpServerTest, AnswersAnEmptyFileWithLengthZero) {
  WriteFile(base_ / "www" / "empty.txt", "");
  package_.Add("(unused)", "");
  Start(root_);
  Reply reply = Fetch("/empty.txt");
  EXPECT_EQ(reply.status, 200);
  // The length header must still be there for an empty file, or a client on an open connection
  // couldn't tell where the answer ends.
  EXPECT_EQ(reply.headers["content-length"], "0");
  EXPECT_EQ(reply.body, "");
}

TEST_F(HttpServerTest, ServesLargeFilesWhole) {
  // The extra 17 bytes make the size no multiple of a usual buffer size, so the last, partly
  // filled block is tested too.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which doesn't divide a power of two, so blocks of such a
  // size that are lost or swapped change the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  WriteFile(base_ / "www" / "big.bin", big);
  Start(root_);
  Reply reply = Fetch("/big.bin");
  EXPECT_EQ(reply.status, 200);
  // Compared inside EXPECT_TRUE, so that a failure doesn't print two strings of 3 MB.
  EXPECT_TRUE(reply.body == big);
}

TEST_F(HttpServerTest, AnswersEveryConnectionWhileOneKeepAliveConnectionIdles) {
  WriteFile(base_ / "www" / "a.txt", "alpha");
  Start(root_);
  std::vector<std::unique_ptr<RawConnection>> connections;
  // All eight connections are opened before the first request. A server that handled one
  // connection to its end before the next would hang in the rounds below.
  for (int i = 0; i < 8; ++i) connections.push_back(std::make_unique<RawConnection>(port_));
  // The first asks once and then idles with its connection open.
  EXPECT_EQ(connections[0]->Request("/a.txt", port_).body, "alpha");
  for (int round = 0; round < 3; ++round) {
    for (int i = 1; i < 8; ++i) {
      SCOPED_TRACE(i);
      Reply reply = connections[i]->Request("/a.txt", port_);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, "alpha");
    }
  }
}

TEST_F(HttpServerTest, RefusesOtherHostsAndCrossSiteCalls) {
  WriteFile(base_ / "www" / "a.txt", "alpha");
  Start(root_);
  const std::string port = std::to_string(port_);
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> headers;
    long status;
  };
  // The Host check covers files and methods alike, while the origin checks guard only method
  // calls: the last case has the same foreign headers as refused calls but asks for a file, and
  // gets 200.
  const Case cases[] = {
      {"rebound host", "/a.txt", {"Host: attacker.example:" + port}, 403},
      {"other port", "/logout", {"Host: 127.0.0.1:1"}, 403},
      {"localhost", "/a.txt", {"Host: localhost:" + port}, 200},
      {"foreign origin", "/logout", {"Origin: http://attacker.example"}, 403},
      {"null origin", "/logout", {"Origin: null"}, 403},
      {"cross-site fetch", "/logout", {"Sec-Fetch-Site: cross-site"}, 403},
      {"same-site fetch", "/logout", {"Sec-Fetch-Site: same-site"}, 403},
      {"file from another site",
       "/a.txt",
       {"Origin: http://attacker.example", "Sec-Fetch-Site: cross-site"},
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fetch(c.path, c.headers).status, c.status);
  }
  // A refused call must be stopped before the method runs, not just answered with 403.
  EXPECT_EQ(controller_.logoutCalls, 0);
  EXPECT_TRUE(log_.Contains("Refused a request for host attacker.example:" + port));
  EXPECT_TRUE(log_.Contains("Refused a cross-site call of /logout"));

  // A page served from this very address and port may call methods, even though it sends an Origin
  // header.
  Reply own = Fetch("/logout", {"Origin: http://127.0.0.1:" + port, "Sec-Fetch-Site: same-origin"});
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(controller_.logoutCalls, 1);
}

// This thread plays the main thread. The request has to come from a second one, because it stays
// blocked until the queued call has been run here.
TEST_F(HttpServerTest, CarriesOutControllerCallsOnTheMainThread) {
  MainThreadQueue queue;
  Start(root_, ShouldAttach::Yes, &queue);
  std::atomic<bool> done{false};
  Reply reply;
  std::thread client([&] {
    reply = Fetch("/logout");
    done = true;
  });
  // The call arrives in the queue at an unknown moment, so the queue is emptied again and again
  // until the client has its answer.
  while (!done) {
    queue.RunPending([](const std::exception_ptr&) { ADD_FAILURE() << "a queued task threw"; });
    std::this_thread::yield();
  }
  client.join();
  EXPECT_EQ(reply.body, R"({"msg":"Success"})");
  // The method ran on this thread, though the request was received on a server thread.
  EXPECT_EQ(controller_.logoutThread.load(), std::this_thread::get_id());
}

TEST_F(HttpServerTest, StopReturnsWhileAControllerCallWaitsForTheMainThread) {
  MainThreadQueue queue;
  Start(root_, ShouldAttach::Yes, &queue);
  Reply reply;
  std::thread client([&] { reply = Fetch("/logout"); });
  while (queue.PendingCount() == 0) std::this_thread::yield();
  server_->Stop();  // this thread is the main thread, and it never ran the queued call
  client.join();
  // The client gets a failed request and no answer that could look like a completed logout.
  EXPECT_TRUE(reply.failed);
  // Running the queue after the stop shows that the abandoned call is without effect: the counter
  // below stays at 0.
  queue.RunPending([](const std::exception_ptr&) { ADD_FAILURE() << "a queued task threw"; });
  EXPECT_EQ(controller_.logoutCalls, 0);
}

TEST_F(HttpServerTest, FreesItsPortWhenStoppedAndLogsAPortInUse) {
  Start(root_);
  const int port = port_;
  // Asks for the port that the first server still holds. The constructor returns normally, and the
  // failure shows as 0 from WaitUntilListening and as a log entry.
  SimpleHTTPServer second(root_, port, 16, {log_, listeners_, package_, folders_, wallClock_});
  EXPECT_EQ(second.WaitUntilListening(), 0);
  EXPECT_TRUE(log_.Contains("Could not listen on 127.0.0.1:" + std::to_string(port)));
  server_->Stop();
  // The same port again, now after Stop. Binding it at once shows that Stop had released it by the
  // time it returned.
  SimpleHTTPServer third(root_, port, 16, {log_, listeners_, package_, folders_, wallClock_});
  EXPECT_EQ(third.WaitUntilListening(), port);
}

// Opening a FIFO for reading waits for a writer: the server would hang on it, and with it
// every later request and Stop.
TEST_F(HttpServerTest, AnswersAFifoInTheRootWithNotFoundAndGoesOn) {
  WriteFile(base_ / "www" / "a.txt", "alpha");
  const auto fifo = base_ / "www" / "pipe.html";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Start(root_);
  // Should the server hang on the FIFO after all, a writer frees it so that the test ends.
  std::atomic<bool> answered{false};
  std::atomic<bool> freed{false};
  // A jthread asks its thread to stop and joins it when destroyed, so the watchdog also ends if an
  // assertion leaves the test early.
  std::jthread watchdog([&](std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop.stop_requested() && !answered && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (answered || stop.stop_requested()) return;
    // Set before the FIFO is opened, so once the server is released by the writer, the test sees
    // that it needed help.
    freed = true;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  RawConnection connection(port_);
  const Reply pipe = connection.Request("/pipe.html", port_);
  answered = true;
  EXPECT_FALSE(freed);
  EXPECT_EQ(pipe.status, 404);
  // Sent on the same connection, so the FIFO hasn't blocked the server or closed the connection.
  EXPECT_EQ(connection.Request("/a.txt", port_).body, "alpha");
  server_->Stop();
}

TEST_F(HttpServerTest, NeverFollowsASymbolicLinkOutOfTheRoot) {
  WriteFile(base_ / "secret.txt", "secret");
  WriteFile(base_ / "www" / "real.txt", "real");
  std::filesystem::create_directories(base_ / "outside");
  WriteFile(base_ / "outside" / "deep.txt", "deep secret");
  std::filesystem::create_symlink(base_ / "secret.txt", base_ / "www" / "absolute.txt");
  // A relative target counts from the folder that holds the link, so this one leads from www to
  // the secret beside it.
  std::filesystem::create_symlink("../secret.txt", base_ / "www" / "relative.txt");
  // Here a folder on the way is the link and deep.txt itself is a regular file, so checking only
  // the last part of the path wouldn't be enough.
  std::filesystem::create_directory_symlink(base_ / "outside", base_ / "www" / "folder");
  std::filesystem::create_symlink("real.txt", base_ / "www" / "alias.txt");
  Start(root_);
  for (const char* path : {"/absolute.txt", "/relative.txt", "/folder/deep.txt"}) {
    SCOPED_TRACE(path);
    Reply reply = Fetch(path);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
  }
  EXPECT_EQ(Fetch("/alias.txt").body, "real");  // a link that stays inside is followed
}

// A zip of `files` under assets/, stored, with the middle byte of `corrupt`'s data flipped.
void PackWithACorruptEntry(const std::filesystem::path& zipPath,
                           const std::vector<std::pair<std::string, std::string>>& files,
                           const std::string& corrupt) {
  int error = 0;
  zip_t* zip = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, content] : files) {
    // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
    // zip_close. The strings in files must live until then.
    zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(zip, ("assets/" + name).c_str(), source, 0);
    ASSERT_GE(index, 0);
    // Stored without compression, so the content appears in the archive byte for byte and can be
    // found by a plain search below.
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  // Closing writes the archive to disk, so the file can't be read and changed before this.
  ASSERT_EQ(zip_close(zip), 0);
  std::string bytes;
  {
    std::ifstream in(zipPath, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const auto& [name, content] : files) {
    if (name != corrupt) continue;
    // Finds the first match, so the corrupted content mustn't also occur inside an earlier entry.
    const auto at = bytes.find(content);
    ASSERT_NE(at, std::string::npos);
    // Flips one bit, for example 's' to 'S' at byte 1500 of 3000. The sizes and the stored
    // checksum stay as they were, so only the CRC check can notice.
    bytes[at + content.size() / 2] ^= 0x20;
  }
  std::ofstream(zipPath, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(HttpServerTest, ACorruptPackageEntryIsA500OrACutConnectionNeverA200) {
  // The sizes decide the two outcomes: the small entry's damage is found before anything is sent,
  // the large one's only after part of the answer has left.
  std::string small(3000, 's');
  std::string large(300 * 1024, 'l');
  const auto zipPath = base_ / "corrupt.zip";
  PackWithACorruptEntry(zipPath, {{"small.txt", small}, {"large.bin", large}}, "small.txt");
  PackWithACorruptEntry(base_ / "corrupt-large.zip", {{"large.bin", large}}, "large.bin");
  struct Case {
    const char* name;
    std::filesystem::path package;
    const char* path;
  };
  const Case cases[] = {{"small entry", zipPath, "/small.txt"},
                        {"large entry", base_ / "corrupt-large.zip", "/large.bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    backends::ZipPackageReader package(c.package);
    package.Initialise();
    // Built without Start because it needs this pass's package. No serializer is attached, as only
    // files are requested.
    server_ = std::make_unique<SimpleHTTPServer>(
        "", 0, &controller_, 16,
        SimpleHTTPServer::Services{log_, listeners_, package, folders_, wallClock_});
    port_ = server_->WaitUntilListening();
    RawConnection connection(port_);
    Reply reply = connection.Request(c.path, port_);
    if (std::string_view(c.path) == "/small.txt") {
      // Nothing had left when the failure came: it is an honest 500.
      EXPECT_EQ(reply.status, 500);
      EXPECT_NE(reply.reason.find("CRC error"), std::string::npos) << reply.reason;
      // The connection survives the 500, and the undamaged entry of the same archive is still
      // served whole.
      EXPECT_EQ(connection.Request("/large.bin", port_).body, large);
    } else {
      // Most of the answer had gone: the client must see it fail.
      EXPECT_TRUE(reply.failed) << reply.status << " " << reply.body.size() << " " << reply.reason;
    }
    EXPECT_TRUE(log_.Contains("CRC error"));
    // The server uses the package declared in this pass, so it must go before the package does.
    server_.reset();
  }
}

TEST_F(HttpServerTest, StopEndsTheServerWhileAClientHoldsAnAnswerUnread) {
  // 32 MB is meant to exceed what the socket buffers take, so the server is still sending while
  // the client doesn't read.
  WriteFile(base_ / "www" / "big.bin", std::string(32 * 1024 * 1024, 'b'));
  backends::HttpListenerLimits patient;  // the listener alone would wait for ever
  patient.writeTimeout = std::chrono::hours(1);
  patient.minimumWriteRate = 0;
  backends::BeastHttpListenerFactory listeners(patient);
  server_ = std::make_unique<SimpleHTTPServer>(
      root_, 0, &controller_, 16,
      SimpleHTTPServer::Services{log_, listeners, package_, folders_, wallClock_});
  port_ = server_->WaitUntilListening();
  RawConnection connection(port_);
  connection.Send("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
  char first;
  // Waits for the first byte but leaves it in the socket, so ReadToEnd below still counts it.
  ASSERT_EQ(::recv(connection.fd(), &first, 1, MSG_PEEK), 1);  // the answer is under way
  server_->Stop();
  const std::string received = connection.ReadToEnd();
  // Less than the file's size even with the headers counted, so the answer was cut off by Stop and
  // not sent to its end.
  EXPECT_LT(received.size(), 32u * 1024 * 1024);
  // The listener factory is local to this test, so the server is dropped while it still exists.
  server_.reset();
}

TEST_F(HttpServerTest, ServesTheGameFromTheAppPackage) {
  backends::ZipPackageReader package(QUILLFEN_TEST_APP_PACKAGE);
  package.Initialise();
  server_ = std::make_unique<SimpleHTTPServer>(
      "", 0, &controller_, 16,
      SimpleHTTPServer::Services{log_, listeners_, package, folders_, wallClock_});
  server_->OnJsonSerialized += CompactJson;
  port_ = server_->WaitUntilListening();
  // The expected bytes come from the game's folder, so this compares the packaged page with its
  // source and not with a copy in the test.
  std::ifstream page(std::filesystem::path(QUILLFEN_TEST_GAME_DIR) / "index.html",
                     std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(page)),
                             std::istreambuf_iterator<char>());

  Reply index = Fetch("/index.html?platform=android");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.headers["content-type"], "text/html");
  EXPECT_EQ(index.body, expected);
  Reply logo = Fetch("/IMG/Logo.PNG");
  EXPECT_EQ(logo.headers["content-type"], "image/png");
  // The bytes at the start of every PNG file, which shows that an image comes through as binary
  // data.
  EXPECT_TRUE(logo.body.starts_with("\x89PNG"));
  EXPECT_EQ(Fetch("/sound/chime.wav").headers["content-type"], "application/octet-stream");
  // The package has index.html, but default documents are taken from the file system only.
  EXPECT_EQ(Fetch("/").status, 404);
  EXPECT_EQ(Fetch("/gamecompleted").body, R"({"msg":"Success"})");
  // The package reader is a local of this test and the server uses it, so the server is dropped
  // first.
  server_.reset();
}

}  // namespace
}  // namespace quillfen
