/*
 * Maps companion answers to and from their configured names and turns a chosen answer into desktop
 * bridge settings. Lookups in both directions and the list of names read one table, so a parsed
 * name prints back unchanged. The settings are plain data: errors, rows and files named here take
 * effect when the bridge is asked.
 */
#include "backends/desktop_bridge/companion_answer.h"

#include <array>
#include <utility>

namespace quillfen::backends {
namespace {

// A new enumerator needs an entry here, or it prints as "unknown" and cannot be configured.
constexpr std::array<std::pair<CompanionAnswer, std::string_view>, 7> kNames = {{
    {CompanionAnswer::Token, "token"},
    {CompanionAnswer::EmptyToken, "empty-token"},
    {CompanionAnswer::EmptyCursor, "empty-cursor"},
    {CompanionAnswer::NoProvider, "no-provider"},
    {CompanionAnswer::JavaException, "java-exception"},
    {CompanionAnswer::PendingException, "pending-exception"},
    {CompanionAnswer::NoActivity, "no-activity"},
}};

constexpr const char* kRefusal =
    "java.lang.SecurityException: Permission Denial: opening provider "
    "com.ostravel.companion.CredentialsProvider that is not exported";
constexpr const char* kPending = "java.lang.IllegalStateException: the provider's binder died";

}  // namespace

// The match is exact and case-sensitive.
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
  return "unknown";
}

std::string CompanionAnswerNames() {
  std::string names;
  for (const auto& [answer, text] : kNames)
    names += (names.empty() ? "" : ", ") + std::string(text);
  return names;
}

DesktopBridgeSettings CompanionBridgeSettings(const CompanionSettings& s) {
  DesktopProvider provider{.contentUri = s.contentUri, .columns = {"refresh_token"}};
  DesktopBridgeSettings settings;
  switch (s.answer) {
    case CompanionAnswer::Token:
      // An empty path makes the bridge use the rows instead, and with none set the cursor is
      // empty.
      provider.valueFile = s.tokenFile;
      break;
    case CompanionAnswer::EmptyToken:
      provider.rows = {{""}};
      break;
    case CompanionAnswer::EmptyCursor:
      break;
    case CompanionAnswer::NoProvider:
      // Without a provider, the bridge's lookup by URI fails and the query gives a null cursor.
      return settings;
    case CompanionAnswer::JavaException:
      provider.queryRaises = kRefusal;
      break;
    case CompanionAnswer::PendingException:
      // The row lets the cursor read normally, so the pending exception is the sole sign of
      // trouble.
      provider.rows = {{"unused"}};
      provider.queryLeavesPending = kPending;
      break;
    case CompanionAnswer::NoActivity:
      // The token stays configured, so the missing activity alone decides the outcome.
      settings.activity = HasRunningActivity::No;
      provider.valueFile = s.tokenFile;
      break;
  }
  settings.providers.push_back(std::move(provider));
  return settings;
}

}  // namespace quillfen::backends
