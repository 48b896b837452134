/*
 * Compares the vocabulary with a second, handwritten copy of both tables, so that a changed
 * number, identifier or text fails a test. The table tests walk both copies by index, which fixes
 * the order of the rows too, and check the lookups and the default maps on the way. A row added to
 * the header needs its counterpart here at the same position.
 */
#include "analytics/vocabulary.h"

#include <gtest/gtest.h>

#include <string>

namespace quillfen {
namespace {

// Serves both tables: key holds a property key in the first and an event name in the second.
struct KeyCase {
  int number;
  const char* identifier;
  const char* key;
};

// The whole table, written out independently of the one in the header.
constexpr KeyCase kKeyCases[] = {
    {0, "GameName", "gameName"},
    {1, "GameId", "gameId"},
    {2, "Timestamp", "timestamp"},
    {3, "Platform", "platform"},
    {4, "DeviceModel", "deviceModel"},
    {5, "DeviceId", "deviceId"},
    {6, "Region", "region"},
    {7, "UserId", "userId"},
    {8, "UserName", "userName"},
    {9, "GuildId", "guildId"},
    {10, "GuildName", "guildName"},
    {11, "PlayerLevel", "playerLevel"},
    {12, "TimeZone", "timeZone"},
    {13, "FailureReason", "failureReason"},
    {14, "TextOfButtonOrLink", "textOfButtonOrLink"},
    {15, "PageOrScreen", "pageOrScreenName"},
    {16, "Position", "position"},
    {17, "Email", "emailAddress"},
    {21, "LogOutCode", "logOutCode"},
    {22, "Provider", "provider"},
    {23, "Url", "url"},
    {24, "PackageName", "packageName"},
    {25, "ErrorId", "errorId"},
    {26, "Country", "country"},
    {27, "FromBackground", "fromBackground"},
    {28, "Version", "version"},
    {29, "Build", "build"},
    {30, "EventSource", "eventSource"},
    {31, "OstravelAccountId", "ostravelAccountId"},
};

// Listed in the order of the header's rows, because the test compares position by position. The
// jump from 11 to 15 is intended.
constexpr KeyCase kActionCases[] = {
    {0, "LoginSelected", "Login Selected"},
    {1, "LoginSucceeded", "Login Succeeded"},
    {2, "LoginFailed", "Login Failed"},
    {3, "AccountLoggedOut", "Account Logged Out"},
    {4, "Registration", "Registration"},
    {5, "RegistrationSelected", "Registration Selected"},
    {6, "RegistrationRequested", "Registration Requested"},
    {7, "RegistrationSucceeded", "Registration Succeeded"},
    {8, "RegistrationFailed", "Registration Failed"},
    {9, "Register", "Player.Register"},
    {10, "Show", "Player.Show"},
    {11, "Click", "Player.Click"},
    {15, "PasswordResetRequested", "Password Reset Requested"},
    {16, "ApplicationOpened", "Application Opened"},
    {17, "ApplicationBackgrounded", "Application Backgrounded"},
    {18, "ApplicationClosed", "Application Closed"},
    {19, "ApplicationInstalled", "Application Installed"},
    {20, "ApplicationUpdated", "Application Updated"},
    {21, "GameStarted", "Game Started"},
    {22, "GameOnboarding", "Game Onboarding"},
    {23, "GameCompleted", "Game Completed"},
    {24, "Error", "Error"},
    {25, "HeartBeat", "Heart Beat"},
    {26, "DeepLinkClicked", "Deep Link Clicked"},
    {27, "ApplicationErrored", "Application Errored"},
};

TEST(VocabularyTest, EveryPropertyKeyHasItsNumberIdentifierAndText) {
  // Stops the test on a mismatch, since the loop uses one index for both tables.
  ASSERT_EQ(kMetaDataKeyTable.size(), std::size(kKeyCases));
  const auto keys = DefaultMetaDataKeys();
  // Two enumerators with the same number would compile but collapse into one map entry, so equal
  // sizes also show that the numbers are distinct.
  ASSERT_EQ(keys.size(), std::size(kKeyCases));
  for (std::size_t i = 0; i < std::size(kKeyCases); ++i) {
    const auto& c = kKeyCases[i];
    SCOPED_TRACE(c.identifier);
    const auto key = static_cast<MetaDataKeyNames>(c.number);
    // Checks the row at this position, while the lookups below find their row by number.
    EXPECT_EQ(static_cast<int>(kMetaDataKeyTable[i].value), c.number);
    EXPECT_EQ(kMetaDataKeyTable[i].identifier, c.identifier);
    EXPECT_EQ(MetaDataKeyName(key), c.key);
    EXPECT_EQ(keys.at(key), c.key);
  }
}

TEST(VocabularyTest, EveryActionHasItsNumberIdentifierAndEventName) {
  ASSERT_EQ(kActionTable.size(), std::size(kActionCases));
  const auto names = DefaultActionKeys();
  ASSERT_EQ(names.size(), std::size(kActionCases));
  for (std::size_t i = 0; i < std::size(kActionCases); ++i) {
    const auto& c = kActionCases[i];
    SCOPED_TRACE(c.identifier);
    const auto action = static_cast<Actions>(c.number);
    EXPECT_EQ(static_cast<int>(kActionTable[i].value), c.number);
    // Goes through the lookup and not the table row, so the search is tested for the identifier as
    // well as for the name.
    EXPECT_EQ(ActionIdentifier(action), c.identifier);
    EXPECT_EQ(ActionName(action), c.key);
    EXPECT_EQ(names.at(action), c.key);
  }
}

// The static_asserts fail the build and not just the test. Email and LogOutCode sit on either side
// of the gap from 18 to 20, where automatic numbering would give 18 instead of 21.
TEST(VocabularyTest, NamedEnumeratorsCarryTheirFixedNumbers) {
  static_assert(static_cast<int>(MetaDataKeyNames::Email) == 17);
  static_assert(static_cast<int>(MetaDataKeyNames::LogOutCode) == 21);
  static_assert(static_cast<int>(Actions::PasswordResetRequested) == 15);
  static_assert(ActionName(Actions::ApplicationErrored) == "Application Errored");
  EXPECT_EQ(MetaDataKeyName(MetaDataKeyNames::PageOrScreen), "pageOrScreenName");
}

TEST(VocabularyTest, UnlistedNumbersNameNoEntry) {
  // Covers the whole gap from 18 to 20, the first number past the end and a negative one.
  for (int number : {18, 19, 20, 32, -1}) {
    SCOPED_TRACE(number);
    // The enum's underlying type is fixed as int, so casting an unlisted number is well defined
    // and the lookup gets to reject it.
    EXPECT_THROW(MetaDataKeyName(static_cast<MetaDataKeyNames>(number)), InvalidArgumentError);
  }
  // The same choice for actions: the gap from 12 to 14, one past the last number, 27, and a
  // negative one.
  for (int number : {12, 13, 14, 28, -1}) {
    SCOPED_TRACE(number);
    EXPECT_THROW(ActionName(static_cast<Actions>(number)), InvalidArgumentError);
    EXPECT_THROW(ActionIdentifier(static_cast<Actions>(number)), InvalidArgumentError);
  }
}

}  // namespace
}  // namespace quillfen
