/*
 * Holds the session cache's entries against a second, handwritten table, so that an entry renamed,
 * renumbered or added in the generating list fails here.
 */
#include "config/data_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillfen {
namespace {

TEST(DataKeysTest, NumbersAndKeysInAscendingOrder) {
  struct Case {
    DataKeys key;
    int number;
    const char* name;
  };
  const Case kCases[] = {
      {DataKeys::IV, 0, "IV"},
      {DataKeys::AccessToken, 1, "AccessToken"},
      {DataKeys::AccountId, 2, "AccountId"},
      {DataKeys::AppVersion, 3, "AppVersion"},
      {DataKeys::KavId, 4, "KavId"},
  };
  // Checked first because it keeps kDataKeys[i] in bounds below; a sixth entry fails here until
  // the table has a row for it.
  ASSERT_EQ(kDataKeys.size(), std::size(kCases));
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(c.key), c.number);
    EXPECT_EQ(kDataKeys[i], c.key);
    EXPECT_EQ(DataKeyName(c.key), c.name);
  }
}

TEST(DataKeysTest, KeysKeepTheEnumeratorsLetterCase) {
  static_assert(DataKeyName(DataKeys::KavId) == "KavId");
  EXPECT_NE(DataKeyName(DataKeys::KavId), "KAVID");
  EXPECT_NE(DataKeyName(DataKeys::KavId), "kavid");
}

TEST(DataKeysTest, UnknownNumberIsRejected) {
  // 5 is one past the last entry, so no case matches and the throw after the switch is reached.
  EXPECT_THROW(DataKeyName(static_cast<DataKeys>(5)), InvalidArgumentError);
}

}  // namespace
}  // namespace quillfen
