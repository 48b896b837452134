#pragma once
// An HTTP request facility that records every Send and leaves each request in
// progress until the test finishes it; it also tells whether its owner has
// released the request object. A thread of the code under test may wait for a request
// (WaitUntilDone) while the test finishes it; the rest is for one thread.
//   auto& spec = http.Spec(0); http.Finish(0, HttpResult::Success, 200, "{}");

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_request.h"

namespace quillfen::fakes {

class FakeHttp : public HttpRequestFacility {
 public:
  std::unique_ptr<HttpRequest> Send(HttpRequestSpec spec) override;

  std::size_t Count() const { return requests_.size(); }
  // What each Send was given, in order.
  std::vector<HttpRequestSpec> Requests() const;
  const HttpRequestSpec& Spec(std::size_t index) const;

  // Throws std::logic_error for an unknown index, a second finish or InProgress.
  // Finishing a released request is allowed: it is how a test shows that an
  // abandoned request delivers nothing.
  void Finish(std::size_t index, HttpResult result, std::int64_t responseCode,
              std::string text = {}, std::string error = {});

  bool IsFinished(std::size_t index) const;
  // True once the owner has destroyed the request object.
  bool IsReleased(std::size_t index) const;

  struct State;  // shared by the facility and its request objects

 private:
  const State& At(std::size_t index) const;
  std::vector<std::shared_ptr<State>> requests_;
};

}  // namespace quillfen::fakes
