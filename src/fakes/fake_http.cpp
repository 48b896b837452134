/*
 * Hands out request objects whose outcome the test sets later, by the request's index in send
 * order. The facility and the request object share one state through shared pointers, so either
 * may be destroyed first: a released request can still be finished and inspected. Finishing fills
 * in the outcome, then switches the result under the lock and wakes the waiters.
 */
#include "fakes/fake_http.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace quillfen::fakes {

// A request may be waited for on another thread while the test finishes it: `result` and the
// wake-up are under `mutex`; the other outcome fields are written before `result` changes.
struct FakeHttp::State {
  HttpRequestSpec spec;
  mutable std::mutex mutex;
  mutable std::condition_variable_any finished;
  HttpResult result = HttpResult::InProgress;
  std::int64_t responseCode = 0;
  std::string text;
  std::string error;
  std::atomic<bool> released{false};
};

namespace {

class FakeRequest final : public HttpRequest {
 public:
  explicit FakeRequest(std::shared_ptr<FakeHttp::State> state) : state_(std::move(state)) {}
  ~FakeRequest() override { state_->released = true; }
  HttpResult result() const override {
    std::lock_guard lock(state_->mutex);
    return state_->result;
  }
  bool WaitUntilDone(std::stop_token stop,
                     std::chrono::steady_clock::time_point deadline) const override {
    std::unique_lock lock(state_->mutex);
    auto done = [this] { return state_->result != HttpResult::InProgress; };
    // The largest time point means no deadline, so only completion or a stop ends the wait. Both
    // waits return the predicate's value: a stop or timeout gives false unless the result is
    // already there.
    if (deadline == std::chrono::steady_clock::time_point::max())
      return state_->finished.wait(lock, std::move(stop), done);
    return state_->finished.wait_until(lock, std::move(stop), deadline, done);
  }
  // Read without the lock, so call this and the next two only after the request was seen to be
  // done.
  std::int64_t responseCode() const override { return state_->responseCode; }
  const std::string& text() const override { return state_->text; }
  const std::string& error() const override { return state_->error; }
  std::string responseHeader(std::string_view) const override { return {}; }

 private:
  std::shared_ptr<FakeHttp::State> state_;
};

}  // namespace

std::unique_ptr<HttpRequest> FakeHttp::Send(HttpRequestSpec spec) {
  auto state = std::make_shared<State>();
  state->spec = std::move(spec);
  // The position in this vector is the index tests use; entries are never removed, so indices stay
  // valid.
  requests_.push_back(state);
  return std::make_unique<FakeRequest>(std::move(state));
}

std::vector<HttpRequestSpec> FakeHttp::Requests() const {
  std::vector<HttpRequestSpec> specs;
  for (const auto& state : requests_) specs.push_back(state->spec);
  return specs;
}

const FakeHttp::State& FakeHttp::At(std::size_t index) const {
  if (index >= requests_.size()) {
    throw std::logic_error("FakeHttp: no request #" + std::to_string(index) + "; " +
                           std::to_string(requests_.size()) + " sent");
  }
  return *requests_[index];
}

const HttpRequestSpec& FakeHttp::Spec(std::size_t index) const { return At(index).spec; }

void FakeHttp::Finish(std::size_t index, HttpResult result, std::int64_t responseCode,
                      std::string text, std::string error) {
  // Called for its range check alone; the reference it returns is const, and the state is written
  // below.
  At(index);
  State& state = *requests_[index];
  if (result == HttpResult::InProgress)
    throw std::logic_error("FakeHttp: a request cannot finish as InProgress");
  if (state.result != HttpResult::InProgress) {
    throw std::logic_error("FakeHttp: request #" + std::to_string(index) + " (" + state.spec.url +
                           ") finished twice");
  }
  state.responseCode = responseCode;
  state.text = std::move(text);
  state.error = std::move(error);
  {
    std::lock_guard lock(state.mutex);
    state.result = result;
  }
  // Sent after the lock is dropped, so a woken waiter does not run into a mutex still held here.
  state.finished.notify_all();
}

bool FakeHttp::IsFinished(std::size_t index) const {
  const State& state = At(index);
  std::lock_guard lock(state.mutex);
  return state.result != HttpResult::InProgress;
}

bool FakeHttp::IsReleased(std::size_t index) const { return At(index).released; }

}  // namespace quillfen::fakes
