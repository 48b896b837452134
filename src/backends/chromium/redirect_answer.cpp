#include "backends/chromium/redirect_answer.h"

#include "backends/chromium/url_encoding.h"

namespace quillfen::backends {

RedirectAnswer ReadRedirectAnswer(std::string_view url, std::string_view flowState) {
  const auto members = ParseQuery(QueryOf(url));
  if (!flowState.empty() && FindMember(members, "state") != flowState) {
    return {.kind = RedirectAnswer::Kind::ForeignState};
  }
  if (const auto error = FindMember(members, "error")) {
    const auto description = FindMember(members, "error_description");
    return {
        .kind = RedirectAnswer::Kind::Error,
        .message = description && !description->empty() ? *error + ": " + *description : *error};
  }
  const auto code = FindMember(members, "code");
  if (!code || code->empty()) {
    return {.kind = RedirectAnswer::Kind::Error,
            .message = "The sign-in answer has no authorization code"};
  }
  return {.kind = RedirectAnswer::Kind::Code, .code = *code};
}

}  // namespace quillfen::backends
