/*
 * Keeps each enumerator, its number and its text in one macro row and expands the rows twice,
 * first into an enum and then into a constexpr table. The name functions search those tables
 * through a shared lookup, and the Default functions copy them into maps. A new row therefore
 * reaches the enum, the table and the maps together.
 */
#pragma once
// The analytics vocabulary: property keys and events with their fixed numbers, and the
// member names and event names the hosted service receives.
//   props.Add(std::string(MetaDataKeyName(MetaDataKeyNames::FailureReason)), reason);
//   ActionName(Actions::LoginSucceeded);        // "Login Succeeded"
//   ActionIdentifier(Actions::LoginSucceeded);  // "LoginSucceeded", for log lines

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace quillfen {

// X(enumerator, number, property key). Numbers not listed are not used.
#define QUILLFEN_METADATA_KEYS(X)                 \
  X(GameName, 0, "gameName")                      \
  X(GameId, 1, "gameId")                          \
  X(Timestamp, 2, "timestamp")                    \
  X(Platform, 3, "platform")                      \
  X(DeviceModel, 4, "deviceModel")                \
  X(DeviceId, 5, "deviceId")                      \
  X(Region, 6, "region")                          \
  X(UserId, 7, "userId")                          \
  X(UserName, 8, "userName")                      \
  X(GuildId, 9, "guildId")                        \
  X(GuildName, 10, "guildName")                   \
  X(PlayerLevel, 11, "playerLevel")               \
  X(TimeZone, 12, "timeZone")                     \
  X(FailureReason, 13, "failureReason")           \
  X(TextOfButtonOrLink, 14, "textOfButtonOrLink") \
  X(PageOrScreen, 15, "pageOrScreenName")         \
  X(Position, 16, "position")                     \
  X(Email, 17, "emailAddress")                    \
  X(LogOutCode, 21, "logOutCode")                 \
  X(Provider, 22, "provider")                     \
  X(Url, 23, "url")                               \
  X(PackageName, 24, "packageName")               \
  X(ErrorId, 25, "errorId")                       \
  X(Country, 26, "country")                       \
  X(FromBackground, 27, "fromBackground")         \
  X(Version, 28, "version")                       \
  X(Build, 29, "build")                           \
  X(EventSource, 30, "eventSource")               \
  X(OstravelAccountId, 31, "ostravelAccountId")

// X(enumerator, number, event name or screen title). Numbers not listed are not used.
#define QUILLFEN_ACTIONS(X)                                  \
  X(LoginSelected, 0, "Login Selected")                      \
  X(LoginSucceeded, 1, "Login Succeeded")                    \
  X(LoginFailed, 2, "Login Failed")                          \
  X(AccountLoggedOut, 3, "Account Logged Out")               \
  X(Registration, 4, "Registration")                         \
  X(RegistrationSelected, 5, "Registration Selected")        \
  X(RegistrationRequested, 6, "Registration Requested")      \
  X(RegistrationSucceeded, 7, "Registration Succeeded")      \
  X(RegistrationFailed, 8, "Registration Failed")            \
  X(Register, 9, "Player.Register")                          \
  X(Show, 10, "Player.Show")                                 \
  X(Click, 11, "Player.Click")                               \
  X(PasswordResetRequested, 15, "Password Reset Requested")  \
  X(ApplicationOpened, 16, "Application Opened")             \
  X(ApplicationBackgrounded, 17, "Application Backgrounded") \
  X(ApplicationClosed, 18, "Application Closed")             \
  X(ApplicationInstalled, 19, "Application Installed")       \
  X(ApplicationUpdated, 20, "Application Updated")           \
  X(GameStarted, 21, "Game Started")                         \
  X(GameOnboarding, 22, "Game Onboarding")                   \
  X(GameCompleted, 23, "Game Completed")                     \
  X(Error, 24, "Error")                                      \
  X(HeartBeat, 25, "Heart Beat")                             \
  X(DeepLinkClicked, 26, "Deep Link Clicked")                \
  X(ApplicationErrored, 27, "Application Errored")

// Turns a row into an enumerator, for example "Email = 17,", and ignores the text. The explicit
// numbers mean that moving a row does not renumber the others.
#define QUILLFEN_VOCABULARY_ENUMERATOR(name, number, text) name = number,
// Scoped so that UserId, Error and the rest do not collide with other names of the namespace.
enum class MetaDataKeyNames : int { QUILLFEN_METADATA_KEYS(QUILLFEN_VOCABULARY_ENUMERATOR) };
// The numbers have gaps, 12 to 14 here, so an int cast to this type may name no enumerator.
enum class Actions : int { QUILLFEN_ACTIONS(QUILLFEN_VOCABULARY_ENUMERATOR) };
#undef QUILLFEN_VOCABULARY_ENUMERATOR

// One row of a table. The views point at string literals, so they stay valid for the whole program
// and an entry can be copied freely.
template <typename E>
struct VocabularyEntry {
  E value;
  std::string_view identifier;  // the enumerator's name
  std::string_view text;        // what the service receives
};

// The element type and the size are deduced from the rows, so a new row needs no count changed.
// The row for Email becomes the value MetaDataKeyNames::Email, the identifier "Email" and the text
// "emailAddress". Entries keep the order of the rows.
inline constexpr std::array kMetaDataKeyTable = {
#define QUILLFEN_VOCABULARY_ENTRY(name, number, text) \
  VocabularyEntry<MetaDataKeyNames>{MetaDataKeyNames::name, #name, text},
    QUILLFEN_METADATA_KEYS(QUILLFEN_VOCABULARY_ENTRY)
#undef QUILLFEN_VOCABULARY_ENTRY
};

// The entry macro is defined again because it names the enum type. DeepLinkClicked gets the
// identifier "DeepLinkClicked" and the text "Deep Link Clicked".
inline constexpr std::array kActionTable = {
#define QUILLFEN_VOCABULARY_ENTRY(name, number, text) \
  VocabularyEntry<Actions>{Actions::name, #name, text},
    QUILLFEN_ACTIONS(QUILLFEN_VOCABULARY_ENTRY)
#undef QUILLFEN_VOCABULARY_ENTRY
};

namespace vocabulary_detail {
// Searches by value and does not index by number, because the gaps shift the positions: LogOutCode
// has the number 21 but sits at index 18. The reference returned points into the table passed in,
// so that table has to outlive it.
template <typename E, std::size_t N>
constexpr const VocabularyEntry<E>& Lookup(const std::array<VocabularyEntry<E>, N>& table, E value,
                                           const char* what) {
  for (const auto& entry : table) {
    if (entry.value == value) return entry;
  }
  // At run time this throws, for example "no property key has the number 18". In a constant
  // expression, reaching this line is a compile error instead.
  throw InvalidArgumentError(std::string("no ") + what + " has the number " +
                             std::to_string(static_cast<int>(value)));
}
}  // namespace vocabulary_detail

// Each throws InvalidArgumentError for a number that names no entry.
constexpr std::string_view MetaDataKeyName(MetaDataKeyNames key) {
  return vocabulary_detail::Lookup(kMetaDataKeyTable, key, "property key").text;
}
// Can be evaluated at compile time for a constant action, so it also works in a static_assert.
constexpr std::string_view ActionName(Actions action) {
  return vocabulary_detail::Lookup(kActionTable, action, "analytics event").text;
}
constexpr std::string_view ActionIdentifier(Actions action) {
  return vocabulary_detail::Lookup(kActionTable, action, "analytics event").identifier;
}

// The tables as the maps the facade starts with.
std::map<MetaDataKeyNames, std::string> DefaultMetaDataKeys();
// The caller owns the map it gets and can change it without affecting the constexpr table.
std::map<Actions, std::string> DefaultActionKeys();

}  // namespace quillfen
