/*
 * Translates between answers and their names through one table, searched from the top in either
 * direction. The list for messages is built from the same table, so it names exactly what the
 * lookup accepts.
 */
#include "platform/companion_answer.h"

#include <array>
#include <utility>

namespace quillfen {
namespace {

// A new enumerator needs a row here and a larger array size; without a row its name reads
// "unknown".
constexpr std::array<std::pair<CompanionAnswer, std::string_view>, 10> kNames = {{
    {CompanionAnswer::Token, "token"},
    {CompanionAnswer::EmptyToken, "empty-token"},
    {CompanionAnswer::EmptyCursor, "empty-cursor"},
    {CompanionAnswer::NoProvider, "no-provider"},
    {CompanionAnswer::JavaException, "java-exception"},
    {CompanionAnswer::PendingException, "pending-exception"},
    {CompanionAnswer::NoActivity, "no-activity"},
    {CompanionAnswer::NoAnswer, "no-answer"},
    {CompanionAnswer::LateAnswer, "late-answer"},
    {CompanionAnswer::StalledCursor, "stalled-cursor"},
}};

}  // namespace

// The match is exact, case included: "Token" gives nullopt.
std::optional<CompanionAnswer> CompanionAnswerNamed(std::string_view name) {
  for (const auto& [answer, text] : kNames) {
    if (text == name) return answer;
  }
  return std::nullopt;
}

std::string_view CompanionAnswerName(CompanionAnswer answer) {
  for (const auto& [value, text] : kNames) {
    if (value == answer) return text;
  }
  // CompanionAnswerNamed does not accept this text back.
  return "unknown";
}

std::string CompanionAnswerNames() {
  std::string names;
  for (const auto& [answer, text] : kNames)
    names += (names.empty() ? "" : ", ") + std::string(text);
  return names;
}

}  // namespace quillfen
