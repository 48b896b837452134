#include "account_settings.h"

#include <gtest/gtest.h>

namespace quillfen::devservices {
namespace {

TEST(AccountStandInConfigTest, TheDevelopmentFileGivesAddressesMemberAndTheAppsTokenFile) {
  const auto config = LoadAccountStandInConfig(QUILLFEN_SOURCE_DIR "/config/development.json",
                                               {.dataFolder = "/tmp/standin-data",
                                                .appDataFolder = "/tmp/app-data",
                                                .companionSignedIn = false});
  EXPECT_EQ(config.listen, (std::vector<ListenAddress>{{"127.0.0.1", 8461}}));
  EXPECT_EQ(config.settings.apiPath, "/");
  EXPECT_EQ(config.settings.ssoPath, "/");
  EXPECT_EQ(config.settings.deletionPath, "/privacy/delete-account");
  EXPECT_EQ(config.settings.clientId, "quillfen-desktop-dev");
  EXPECT_EQ(config.settings.developmentEmail, "member@quillfen.test");
  EXPECT_FALSE(config.settings.developmentPassword.empty());
  EXPECT_EQ(config.settings.dataFolder, "/tmp/standin-data");
  EXPECT_EQ(config.settings.companionTokenFile, "/tmp/app-data/companion/refresh-token");
  EXPECT_FALSE(config.settings.companionSignedIn);
}

}  // namespace
}  // namespace quillfen::devservices
