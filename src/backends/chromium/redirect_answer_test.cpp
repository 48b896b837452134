#include "backends/chromium/redirect_answer.h"

#include <gtest/gtest.h>

namespace quillfen::backends {
namespace {

using Kind = RedirectAnswer::Kind;

constexpr std::string_view kState = "s-1";

TEST(RedirectAnswerTest, OnlyTheFlowsOwnStateLetsAnAnswerThrough) {
  const struct {
    const char* name;
    std::string_view url;
    std::string_view flowState;
    Kind kind;
    std::string code;
    std::string message;
  } kCases[] = {
      {"a code with the flow's state", "qxqx1://auth?code=c-1&state=s-1", kState, Kind::Code, "c-1",
       ""},
      {"an error with the flow's state",
       "qxqx1://auth?error=access_denied&error_description=The+member+declined&state=s-1", kState,
       Kind::Error, "", "access_denied: The member declined"},
      {"an error without a description", "qxqx1://auth?state=s-1&error=server_error", kState,
       Kind::Error, "", "server_error"},
      {"no code", "qxqx1://auth?state=s-1", kState, Kind::Error, "",
       "The sign-in answer has no authorization code"},
      {"a code with another state", "qxqx1://auth?code=c-1&state=forged", kState,
       Kind::ForeignState, "", ""},
      {"an error with another state",
       "qxqx1://auth?error=access_denied&error_description=Call+0800+now&state=forged", kState,
       Kind::ForeignState, "", ""},
      {"an error without a state", "qxqx1://auth?error=access_denied&error_description=x", kState,
       Kind::ForeignState, "", ""},
      {"an error with an empty state", "qxqx1://auth?error=access_denied&state=", kState,
       Kind::ForeignState, "", ""},
      {"a flow without a state takes the error", "qxqx1://auth?error=access_denied", "",
       Kind::Error, "", "access_denied"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RedirectAnswer answer = ReadRedirectAnswer(c.url, c.flowState);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.message, c.message);
  }
}

}  // namespace
}  // namespace quillfen::backends
