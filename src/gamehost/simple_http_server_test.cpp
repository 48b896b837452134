// The request handling against a fake listener whose responses record every call.

#include "gamehost/simple_http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "fakes/capturing_log.h"
#include "fakes/fake_folder_reader.h"
#include "fakes/fake_http_listener.h"
#include "fakes/fake_package_reader.h"
#include "fakes/manual_clocks.h"

namespace quillfen {
namespace {

// The fakes are members of the fixture, so they outlive the server that a test holds as a local. A
// test can therefore add files or move the clock after the server has started, and read what was
// recorded once it is gone.
class SimpleHTTPServerTest : public testing::Test {
 protected:
  // `buffer` is in KiB, and an empty `root` serves from the package alone. The server comes back
  // only after it reports that it listens, so a test can send a request at once.
  std::unique_ptr<SimpleHTTPServer> Start(int buffer = 16, std::string root = "") {
    auto server = std::make_unique<SimpleHTTPServer>(
        std::move(root), 4242, buffer,
        SimpleHTTPServer::Services{log_, listener_, package_, folders_, wallClock_});
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function that
    // returns the server cannot do.
    EXPECT_EQ(server->WaitUntilListening(), 4242);
    return server;
  }
  fakes::CapturingLog log_;
  fakes::FakeHttpListener listener_;
  fakes::FakePackageReader package_;
  fakes::FakeFolderReader folders_;
  fakes::ManualWallClock wallClock_;
};

TEST_F(SimpleHTTPServerTest, CopiesBodiesThroughOneBufferOfBufferSizeKiB) {
  package_.Add("big.bin", std::string(20 * 1024, 'x'));
  // An exact multiple of the buffer: 32 KiB must go as two full pieces, with no empty third one
  // after them.
  package_.Add("exact.bin", std::string(32 * 1024, 'y'));
  auto server = Start();
  // `bufferSize` is static and the constructor sets it, so the value is that of the server started
  // last.
  EXPECT_EQ(SimpleHTTPServer::bufferSize, 16);
  const fakes::RecordedResponse big = listener_.Request("/big.bin");
  EXPECT_EQ(big.pieces, (std::vector<std::size_t>{16 * 1024, 4 * 1024}));
  EXPECT_EQ(big.contentLength, 20 * 1024);
  EXPECT_TRUE(big.closed);
  EXPECT_EQ(listener_.Request("/exact.bin").pieces,
            (std::vector<std::size_t>{16 * 1024, 16 * 1024}));
  // The first server goes before the second starts, as both use the same fake listener and the one
  // static buffer size.
  server.reset();

  auto small = Start(1);
  EXPECT_EQ(SimpleHTTPServer::bufferSize, 1);
  const fakes::RecordedResponse notFound = listener_.Request("/missing");
  // The body for a missing path is 508 bytes, less than the 1024 of a 1 KiB buffer, so it leaves
  // as one piece.
  EXPECT_EQ(notFound.pieces, std::vector<std::size_t>{508});
  package_.Add("three.bin", std::string(2500, 'w'));
  // 2500 bytes through 1024: two full pieces make 2048, and 452 remain.
  EXPECT_EQ(listener_.Request("/three.bin").pieces, (std::vector<std::size_t>{1024, 1024, 452}));
  small.reset();
  // The static size outlasts the server, so without this line the 1 would stay behind for whatever
  // runs next in the process.
  SimpleHTTPServer::bufferSize = 16;
}

TEST_F(SimpleHTTPServerTest, AnswersAnEmptyFileWithoutABody) {
  package_.Add("empty.txt", "");
  auto server = Start();
  const fakes::RecordedResponse empty = listener_.Request("/empty.txt");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.contentLength, 0);
  // No piece at all, rather than one of zero bytes.
  EXPECT_TRUE(empty.pieces.empty());
  EXPECT_EQ(empty.contentType, "text/plain");
}

TEST_F(SimpleHTTPServerTest, DatesAnswersByTheWallClockToTheSecond) {
  package_.Add("a.txt", "a");
  // 2024-05-01 10:00:00.900 UTC: the fraction is dropped, not rounded.
  wallClock_.Set(std::chrono::system_clock::time_point(std::chrono::milliseconds(1714557600900)));
  auto server = Start();
  // Gives a readable "(none)" when the header is absent, so the comparison fails with a clear
  // value. The name is matched with its exact case.
  auto dateOf = [](const fakes::RecordedResponse& response) {
    for (const auto& [name, value] : response.headers) {
      if (name == "Date") return value;
    }
    return std::string("(none)");
  };
  EXPECT_EQ(dateOf(listener_.Request("/a.txt")), "Wed, 01 May 2024 10:00:00 GMT");
  // 0.900 s plus 0.200 s is 1.100 s past the hour, which drops to second 01.
  wallClock_.Advance(std::chrono::milliseconds(200));
  EXPECT_EQ(dateOf(listener_.Request("/a.txt")), "Wed, 01 May 2024 10:00:01 GMT");
  // The clock steps back a day, and the date must follow it: the server may not hold on to a later
  // time. The answer for a missing path carries the header too.
  wallClock_.Set(std::chrono::system_clock::time_point(std::chrono::seconds(1714557600 - 86400)));
  EXPECT_EQ(dateOf(listener_.Request("/missing")), "Tue, 30 Apr 2024 10:00:00 GMT");
}

TEST_F(SimpleHTTPServerTest, TurnsAFailedOpenInto500WithTheFailuresMessage) {
  package_.Add("broken.txt", "data");
  // Fails before the first byte is read. No head has been sent at that point, so the status can
  // still become 500.
  package_.FailReadsAfter("broken.txt", 0);
  auto server = Start();
  const fakes::RecordedResponse broken = listener_.Request("/broken.txt");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.reason, "Simulated read failure.");
  EXPECT_EQ(broken.contentLength, 0);
  EXPECT_TRUE(broken.closed);
  EXPECT_EQ(log_.Messages(LogLevel::Error), std::vector<std::string>{"Simulated read failure."});
  // The whole list is compared, so an info line added to or taken from this path breaks the test;
  // "3" must not appear here.
  EXPECT_EQ(log_.Messages(LogLevel::Info), (std::vector<std::string>{"1", "2", "4"}));
}

TEST_F(SimpleHTTPServerTest, AbortsAnAnswerWhoseHeadHasGoneWhenItsReadFails) {
  package_.Add("half.bin", std::string(40 * 1024, 'z'));
  // The first 16 KiB, one full buffer of the 40, are read and sent behind a 200 head. The second
  // read fails when the status can no longer change, which leaves only the abort.
  package_.FailReadsAfter("half.bin", 16 * 1024);
  auto server = Start();
  const fakes::RecordedResponse half = listener_.Request("/half.bin");
  EXPECT_EQ(half.status, 200);
  EXPECT_EQ(half.body.size(), 16u * 1024);
  EXPECT_TRUE(half.aborted);  // the connection goes, so the client sees the answer fail
  EXPECT_FALSE(half.closed);
}

TEST_F(SimpleHTTPServerTest, ReadsAFolderRootOnlyThroughTheFolderReader) {
  const auto written =
      std::chrono::sys_days{std::chrono::year{2024} / 3 / 9} + std::chrono::hours{8};
  folders_.Add("/www", "index.htm", "folder page", written);
  folders_.Add("/www", "img/a.png", "png");
  // In the package the file's path includes the root, while the folder reader gets root and
  // relative path apart.
  package_.Add("/www/packaged.txt", "from the package");
  auto server = Start(16, "/www");
  const fakes::RecordedResponse page = listener_.Request("/");
  EXPECT_EQ(page.body, "folder page");
  EXPECT_EQ(page.contentType, "text/html");
  const auto lastModified =
      std::find_if(page.headers.begin(), page.headers.end(),
                   [](const auto& header) { return header.first == "Last-Modified"; });
  // ASSERT, because the next line dereferences the iterator.
  ASSERT_NE(lastModified, page.headers.end());
  EXPECT_EQ(lastModified->second, "Sat, 09 Mar 2024 08:00:00 GMT");
  EXPECT_EQ(listener_.Request("/img/a.png").body, "png");
  EXPECT_EQ(listener_.Request("/packaged.txt").body, "from the package");
  // The attempts in order, failed ones included: index.html is tried before index.htm, and
  // packaged.txt is looked for in the folder before the package supplies it.
  EXPECT_EQ(folders_.Opened(), (std::vector<std::string>{"/www|index.html", "/www|index.htm",
                                                         "/www|img/a.png", "/www|packaged.txt"}));
}

class Completer : public MethodController {
 public:
  // Atomic, so the count holds whichever thread the server makes the call on.
  std::atomic<int> calls{0};
  void gamecompleted() { ++calls; }
  const ControllerMethodTable& Methods() const override {
    // Built on the first call and shared by every Completer: it holds a pointer to the member
    // function, not to an instance.
    static const ControllerMethodTable table{
        Method("gamecompleted", &Completer::gamecompleted, {})};
    return table;
  }
};

TEST_F(SimpleHTTPServerTest, AnswersWithTheTextOfTheLastSerializerAttached) {
  // Declared before the server, which keeps a pointer to it, so that it is destroyed after the
  // server.
  Completer controller;
  SimpleHTTPServer server("", 4242, &controller, 16,
                          {log_, listener_, package_, folders_, wallClock_});
  ASSERT_EQ(server.WaitUntilListening(), 4242);
  // This text must not reach the client, because a later serializer is attached below.
  server.OnJsonSerialized += [](const ControllerResult&) { return std::string(R"({"first":1})"); };
  server.OnJsonSerialized += [](const ControllerResult& result) {
    // `As` gives null for a result of another kind. The body would then read "not void", which
    // shows in the failed comparison that the method's result was of the wrong type.
    const auto* voidResult = result.As<SimpleHTTPServer::VoidResult>();
    return voidResult ? R"({"last":")" + voidResult->msg + "\"}" : std::string("not void");
  };
  const fakes::RecordedResponse answer = listener_.Request("/gamecompleted");
  EXPECT_EQ(controller.calls, 1);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "application/json");
  EXPECT_EQ(answer.body, R"({"last":"Success"})");
  EXPECT_EQ(answer.contentLength, static_cast<std::int64_t>(answer.body.size()));
}

}  // namespace
}  // namespace quillfen
