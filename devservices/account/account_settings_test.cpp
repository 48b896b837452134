#include "account_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/host_config.h"

namespace quillfen::devservices {
namespace {

// Returns the file as raw text, not parsed, so that a test can replace one setting and leave the
// rest as shipped. An unreadable file gives an empty string, in which the later searches find
// nothing.
std::string DevelopmentFile() {
  std::ifstream in(QUILLFEN_SOURCE_DIR "/config/development.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AccountStandInConfigTest, TheDevelopmentFileGivesAddressesMemberAndTheAppsTokenFile) {
  const auto config = LoadAccountStandInConfig(QUILLFEN_SOURCE_DIR "/config/development.json",
                                               {.dataFolder = "/tmp/standin-data",
                                                .appDataFolder = "/tmp/app-data",
                                                .companionSignedIn = false});
  // The configured addresses share one host and port, so they collapse into a single entry.
  EXPECT_EQ(config.listen, (std::vector<ListenAddress>{{"127.0.0.1", 8461}}));
  EXPECT_EQ(config.settings.apiPath, "/");
  EXPECT_EQ(config.settings.ssoPath, "/");
  EXPECT_EQ(config.settings.deletionPath, "/privacy/delete-account");
  EXPECT_EQ(config.settings.clientId, "quillfen-desktop-dev");
  EXPECT_EQ(config.settings.developmentEmail, "member@quillfen.test");
  EXPECT_FALSE(config.settings.developmentPassword.empty());
  EXPECT_EQ(config.settings.dataFolder, "/tmp/standin-data");
  EXPECT_EQ(config.settings.companionTokenFile, "/tmp/app-data/companion/refresh-token");
  // The file itself says true, so false here shows that the override wins.
  EXPECT_FALSE(config.settings.companionSignedIn);
}

// Without --app-data-dir the token goes where the host, started on the same file without
// --data-dir, looks for it.
TEST(AccountStandInConfigTest, TheTokenFileLiesInTheFolderTheHostTakesFromTheSameFile) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const auto folder =
      std::filesystem::temp_directory_path() / ("standin-settings-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The platform's data folder follows XDG_DATA_HOME. Pointing it into the temporary folder makes
  // the default paths predictable and independent of the account running the test.
  const std::string xdg = (folder / "xdg").string();
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  std::string base = DevelopmentFile();
  struct Case {
    const char* name;
    std::string desktop;  // replaces the file's desktop section
    std::string tokenFile;
    std::string expected;
  } cases[] = {
      {"the host's default folder", R"("desktop": {})", "companion/refresh-token",
       xdg + "/quillfen/companion/refresh-token"},
      {"the file's data folder", R"("desktop": {"dataFolder": "/srv/app"})", "companion/t",
       "/srv/app/companion/t"},
      {"an absolute token file", R"("desktop": {"dataFolder": "/srv/app"})", "/run/token",
       "/run/token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = base;
    const auto desktop = text.find("\"desktop\"");
    // Cuts from the key through the first closing brace, so the shipped section must not contain a
    // nested object. With the key at 100 and the brace at 130, 31 characters are replaced, the
    // brace included.
    text.replace(desktop, text.find('}', desktop) + 1 - desktop, c.desktop);
    const auto tokenFile = text.find("\"companion/refresh-token\"");
    // The quotes belong to the searched text, so the replacement has to bring its own.
    text.replace(tokenFile, std::string("\"companion/refresh-token\"").size(),
                 "\"" + c.tokenFile + "\"");
    const auto path = folder / "config.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path) << text;
    const auto config = LoadAccountStandInConfig(path.string(), {});
    EXPECT_EQ(config.settings.companionTokenFile, c.expected);
    EXPECT_EQ(config.settings.dataFolder, xdg + "/quillfen-devservices/account");
    EXPECT_TRUE(config.settings.companionSignedIn);
  }
  ::unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(folder);
}

// The host's own check comes first; the stand-in's settings fail the same way, naming the
// setting and the file.
TEST(AccountStandInConfigTest, AFaultySettingIsAConfigurationErrorNamingItAndTheFile) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("standin-faults-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // Built before the table because the expected messages end with this path.
  const std::string path = (folder / "config.json").string();
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    // Left empty where the host's check raises the error; then only the setting's name and the
    // path are looked for.
    std::string message;  // the whole message, with the file's name after "in "
  } cases[] = {
      {"the host's own setting", R"("clientId": "quillfen-desktop-dev")", R"("clientId": 7)", ""},
      {"a page address that is no http:// address", R"("ssoUri": "http://127.0.0.1:8461/")",
       R"("ssoUri": "https://127.0.0.1:8461/")",
       "Setting \"account.ssoUri\" must be an http:// address for the stand-in in " + path},
      {"an address without a valid port", R"("ssoUri": "http://127.0.0.1:8461/")",
       R"("ssoUri": "http://127.0.0.1:port/")",
       "Setting \"account.ssoUri\" has no valid port in " + path},
      {"an empty member e-mail", R"("email": "member@quillfen.test")", R"("email": "")",
       "Setting \"devservices.account.developmentMember.email\" must be non-empty text in " + path},
      {"a companion flag that is text", R"("companionSignedIn": true)",
       R"("companionSignedIn": "yes")",
       "Setting \"devservices.account.companionSignedIn\" must be true or false in " + path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = DevelopmentFile();
    const auto at = text.find(c.from);
    // Stops with a clear failure when the development file no longer contains the text. Otherwise
    // replace() would throw for a position past the end.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    std::ofstream(path) << text;
    try {
      LoadAccountStandInConfig(path, {});
      // Records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "the file was taken";
    } catch (const ConfigError& e) {
      const std::string message = e.what();
      if (c.message.empty()) {
        EXPECT_NE(message.find("\"account.clientId\""), std::string::npos) << message;
        EXPECT_NE(message.find(path), std::string::npos) << message;
      } else {
        EXPECT_EQ(message, c.message);
      }
    }
  }
  std::filesystem::remove_all(folder);
}

// The first address decides which port counts as the API's. Here that is 8461, so the first two
// entries move and the one on 8463 stays.
TEST(AccountStandInConfigTest, AnotherApiPortMovesEveryAddressThatSharedIt) {
  const std::vector<ListenAddress> listen{
      {"127.0.0.1", 8461}, {"127.0.0.2", 8461}, {"127.0.0.1", 8463}};
  EXPECT_EQ(
      WithApiPort(listen, 9000),
      (std::vector<ListenAddress>{{"127.0.0.1", 9000}, {"127.0.0.2", 9000}, {"127.0.0.1", 8463}}));
  // Moved onto a port another address has already, the two become one.
  EXPECT_EQ(WithApiPort(listen, 8463),
            (std::vector<ListenAddress>{{"127.0.0.1", 8463}, {"127.0.0.2", 8463}}));
  // An empty list has no first address to take the port from and must come back empty.
  EXPECT_EQ(WithApiPort({}, 0), std::vector<ListenAddress>{});
}

}  // namespace
}  // namespace quillfen::devservices
