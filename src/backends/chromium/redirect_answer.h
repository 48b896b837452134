#pragma once
// What a redirect to the app's own address answers a sign-in: a code, an error, or nothing
// the flow may take because it belongs to another sign-in. An error answer carries the
// request's state as a code does, so the state is checked first, whatever the answer holds.
//   const RedirectAnswer answer = ReadRedirectAnswer(url, flowState);

#include <string>
#include <string_view>

namespace quillfen::backends {

struct RedirectAnswer {
  enum class Kind { Code, Error, ForeignState };
  Kind kind = Kind::Error;
  std::string code{};     // Kind::Code
  std::string message{};  // Kind::Error: "error: description", or the error alone
};

// `flowState` empty: the flow sent no state, so there is none to check.
RedirectAnswer ReadRedirectAnswer(std::string_view url, std::string_view flowState);

}  // namespace quillfen::backends
