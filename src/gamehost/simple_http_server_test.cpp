// The request handling against a scripted listener whose responses record every call.

#include "gamehost/simple_http_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

#include "fakes/capturing_log.h"
#include "fakes/fake_package_reader.h"

namespace quillfen {
namespace {

struct Recorded {
  int status = 200;
  std::string reason;
  std::string contentType;
  std::int64_t contentLength = -1;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::size_t> pieces;
  std::string body;
  bool closed = false;
  bool aborted = false;
};

class RecordingResponse : public HttpListenerResponse {
 public:
  RecordingResponse(std::shared_ptr<Recorded> record, std::function<void()> done)
      : record_(std::move(record)), done_(std::move(done)) {}
  ~RecordingResponse() override {
    if (!record_->closed) record_->aborted = true;
    done_();
  }
  void SetStatusCode(int code) override { Head().status = code; }
  void SetReasonPhrase(std::string_view reason) override { Head().reason = reason; }
  void SetContentType(std::string_view type) override { Head().contentType = type; }
  void SetContentLength(std::int64_t length) override { Head().contentLength = length; }
  void AddHeader(std::string_view name, std::string_view value) override {
    Head().headers.emplace_back(name, value);
  }
  bool HeadSent() const override { return headSent_; }
  void Write(std::span<const char> data) override {
    headSent_ = true;
    record_->pieces.push_back(data.size());
    record_->body.append(data.data(), data.size());
  }
  void Flush() override { headSent_ = true; }
  void Close() override { record_->closed = true; }
  void Abort() override { record_->aborted = true; }

 private:
  Recorded& Head() {
    if (headSent_) throw std::logic_error("head already sent");
    return *record_;
  }
  std::shared_ptr<Recorded> record_;
  std::function<void()> done_;
  bool headSent_ = false;
};

// Hands the server the requests a test queues and lets the test wait for each answer.
class ScriptedListener : public HttpListener, public HttpListenerFactory {
 public:
  std::unique_ptr<HttpListener> Listen(int) override { return std::make_unique<Handle>(*this); }

  Recorded Request(std::string path, std::string query = "") {
    auto record = std::make_shared<Recorded>();
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      HttpListenerContext context;
      context.request = {"GET", std::move(path), std::move(query), {{"Host", "127.0.0.1:4242"}}};
      context.response = std::make_unique<RecordingResponse>(record, [this, &done] {
        std::lock_guard lock(mutex_);
        done = true;
        changed_.notify_all();
      });
      queue_.push_back(std::move(context));
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done; });
    return *record;
  }

  int Port() const override { return 4242; }
  std::optional<HttpListenerContext> GetContext(std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [this] { return !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    auto context = std::move(queue_.front());
    queue_.pop_front();
    return context;
  }
  void Stop() override {}

 private:
  struct Handle : HttpListener {
    explicit Handle(ScriptedListener& owner) : owner(owner) {}
    int Port() const override { return owner.Port(); }
    std::optional<HttpListenerContext> GetContext(std::stop_token stop) override {
      return owner.GetContext(stop);
    }
    void Stop() override {}
    ScriptedListener& owner;
  };
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<HttpListenerContext> queue_;
};

class SimpleHTTPServerTest : public testing::Test {
 protected:
  std::unique_ptr<SimpleHTTPServer> Start(int buffer = 16) {
    auto server = std::make_unique<SimpleHTTPServer>(
        "", 4242, buffer, SimpleHTTPServer::Services{log_, listener_, package_});
    EXPECT_EQ(server->WaitUntilListening(), 4242);
    return server;
  }
  fakes::CapturingLog log_;
  ScriptedListener listener_;
  fakes::FakePackageReader package_;
};

TEST_F(SimpleHTTPServerTest, CopiesBodiesThroughOneBufferOfBufferSizeKiB) {
  package_.Add("big.bin", std::string(20 * 1024, 'x'));
  package_.Add("exact.bin", std::string(32 * 1024, 'y'));
  auto server = Start();
  EXPECT_EQ(SimpleHTTPServer::bufferSize, 16);
  const Recorded big = listener_.Request("/big.bin");
  EXPECT_EQ(big.pieces, (std::vector<std::size_t>{16 * 1024, 4 * 1024}));
  EXPECT_EQ(big.contentLength, 20 * 1024);
  EXPECT_TRUE(big.closed);
  EXPECT_EQ(listener_.Request("/exact.bin").pieces,
            (std::vector<std::size_t>{16 * 1024, 16 * 1024}));
  server.reset();

  auto small = Start(1);
  EXPECT_EQ(SimpleHTTPServer::bufferSize, 1);
  const Recorded notFound = listener_.Request("/missing");
  EXPECT_EQ(notFound.pieces, std::vector<std::size_t>{508});
  package_.Add("three.bin", std::string(2500, 'w'));
  EXPECT_EQ(listener_.Request("/three.bin").pieces, (std::vector<std::size_t>{1024, 1024, 452}));
  small.reset();
  SimpleHTTPServer::bufferSize = 16;
}

TEST_F(SimpleHTTPServerTest, AnswersAnEmptyFileWithoutABody) {
  package_.Add("empty.txt", "");
  auto server = Start();
  const Recorded empty = listener_.Request("/empty.txt");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.contentLength, 0);
  EXPECT_TRUE(empty.pieces.empty());
  EXPECT_EQ(empty.contentType, "text/plain");
}

TEST_F(SimpleHTTPServerTest, TurnsAFailedOpenInto500WithTheFailuresMessage) {
  package_.Add("broken.txt", "data");
  package_.FailReadsAfter("broken.txt", 0);
  auto server = Start();
  const Recorded broken = listener_.Request("/broken.txt");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.reason, "Simulated read failure.");
  EXPECT_EQ(broken.contentLength, 0);
  EXPECT_TRUE(broken.closed);
  EXPECT_EQ(log_.Messages(LogLevel::Error), std::vector<std::string>{"Simulated read failure."});
  EXPECT_EQ(log_.Messages(LogLevel::Info), (std::vector<std::string>{"1", "2", "4"}));
}

TEST_F(SimpleHTTPServerTest, LeavesTheStatusOfAnAnswerWhoseHeadHasGone) {
  package_.Add("half.bin", std::string(40 * 1024, 'z'));
  package_.FailReadsAfter("half.bin", 16 * 1024);
  auto server = Start();
  const Recorded half = listener_.Request("/half.bin");
  EXPECT_EQ(half.status, 200);
  EXPECT_EQ(half.body.size(), 16u * 1024);
  EXPECT_TRUE(half.closed);  // the listener sees a short body and drops the connection
}

}  // namespace
}  // namespace quillfen
