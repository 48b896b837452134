#include "fakes/fake_http.h"

#include <stdexcept>
#include <utility>

namespace quillfen::fakes {

struct FakeHttp::State {
  HttpRequestSpec spec;
  HttpResult result = HttpResult::InProgress;
  std::int64_t responseCode = 0;
  std::string text;
  std::string error;
  bool released = false;
};

namespace {

class FakeRequest final : public HttpRequest {
 public:
  explicit FakeRequest(std::shared_ptr<FakeHttp::State> state) : state_(std::move(state)) {}
  ~FakeRequest() override { state_->released = true; }
  HttpResult result() const override { return state_->result; }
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
  state.result = result;
}

bool FakeHttp::IsFinished(std::size_t index) const {
  return At(index).result != HttpResult::InProgress;
}

bool FakeHttp::IsReleased(std::size_t index) const { return At(index).released; }

}  // namespace quillfen::fakes
