/*
 * Passes requests from the test's thread to the server's thread through a queue and blocks the
 * test until the response object is destroyed. The server takes contexts through the handle that
 * Listen returns and writes its answer into a record shared with the waiting test. One mutex and
 * one condition variable serve both directions, the queued request and the finished answer.
 */
#include "fakes/fake_http_listener.h"

#include <stdexcept>

namespace quillfen::fakes {

namespace {

class RecordingResponse : public HttpListenerResponse {
 public:
  RecordingResponse(std::shared_ptr<RecordedResponse> record, std::function<void()> done)
      : record_(std::move(record)), done_(std::move(done)) {}
  // Destruction ends the exchange. An answer never closed counts as aborted, and that must be
  // recorded before done_ lets the waiting test go on.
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
  // As on the real listener, an aborted answer stays aborted.
  void Close() override {
    if (!record_->aborted) record_->closed = true;
  }
  void Abort() override { record_->aborted = true; }

 private:
  // The head setters all come through here, so changing the head after a Write or Flush throws.
  RecordedResponse& Head() {
    if (headSent_) throw std::logic_error("head already sent");
    return *record_;
  }
  std::shared_ptr<RecordedResponse> record_;
  std::function<void()> done_;
  bool headSent_ = false;
};

// What the server's thread owns; the fake itself stays with the test.
struct Handle : HttpListener {
  explicit Handle(FakeHttpListener& owner) : owner(owner) {}
  int Port() const override { return owner.Port(); }
  std::optional<HttpListenerContext> GetContext(std::stop_token stop) override {
    return owner.GetContext(stop);
  }
  void Stop() override {}
  // Not owned: the fake has to outlive the handle.
  FakeHttpListener& owner;
};

}  // namespace

std::unique_ptr<HttpListener> FakeHttpListener::Listen(int) {
  return std::make_unique<Handle>(*this);
}

RecordedResponse FakeHttpListener::Request(std::string path, std::string query) {
  return Request({"GET", std::move(path), std::move(query), {{"Host", "127.0.0.1:4242"}}});
}

RecordedResponse FakeHttpListener::Request(HttpListenerRequest request) {
  auto record = std::make_shared<RecordedResponse>();
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    HttpListenerContext context;
    context.request = std::move(request);
    // Capturing the local done by reference works because this function waits until it is true.
    // Notifying with the mutex held keeps the waiter from returning before the notification is
    // out.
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

std::optional<HttpListenerContext> FakeHttpListener::GetContext(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [this] { return !queue_.empty(); });
  // Still empty means the stop ended the wait; a request already queued is handed out even after a
  // stop.
  if (queue_.empty()) return std::nullopt;
  auto context = std::move(queue_.front());
  queue_.pop_front();
  return context;
}

}  // namespace quillfen::fakes
