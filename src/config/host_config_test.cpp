/*
 * Runs LoadHostConfig on real files: the shipped development configuration and edited copies of it
 * in a temporary folder. Most cases change one piece of the shipped text, so the rest stays valid
 * and the result can be put down to that edit. The tests therefore depend on the exact spelling
 * and spacing of the development file. Failure cases check the message text, because it has to
 * lead the reader to the setting and the file.
 */
#include "config/host_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace quillfen {
namespace {

// The macro is a string literal set by the build, joined here to the path, so the tests do not
// depend on the working directory.
std::string DevelopmentConfig() { return QUILLFEN_SOURCE_DIR "/config/development.json"; }

class HostConfigTest : public ::testing::Test {
 protected:
  test_support::TempFolder temp{"quillfen-config"};
  // Declared after temp because its initializer uses it, and members are initialized in order of
  // declaration.
  const std::filesystem::path file = temp.path() / "config.json";

  // The temporary stream closes at the end of the statement, so the text is on file before a test
  // loads it.
  void Write(const std::string& text) { std::ofstream(file) << text; }

  // The development file with one replacement made in its text.
  std::string DevelopmentWith(const std::string& from, const std::string& to) {
    std::ifstream in(DevelopmentConfig());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto at = text.find(from);
    // Fails the test when the development file no longer contains the text to be replaced, so an
    // edit cannot silently do nothing.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  }
};

TEST_F(HostConfigTest, TheShippedDevelopmentFileLoads) {
  const HostConfig config = LoadHostConfig(DevelopmentConfig());
  EXPECT_EQ(config.apiUri, "http://127.0.0.1:8461/");
  EXPECT_EQ(config.gameSceneName, "Game");
  EXPECT_TRUE(config.analyticsEnabled);
  EXPECT_EQ(config.analyticsFlushAt, 1);
  EXPECT_EQ(config.analyticsMaxQueueBytes, 4 * 1024 * 1024);
  EXPECT_EQ(config.screenWidth, 1080);
  EXPECT_EQ(config.companionAnswer, CompanionAnswer::Token);
  EXPECT_EQ(config.companionTokenFile, "companion/refresh-token");
}

TEST_F(HostConfigTest, TheCompanionAnswerIsReadByName) {
  // Differs from the default answer, so the check proves that the name in the file is used.
  Write(DevelopmentWith("\"answer\": \"token\"", "\"answer\": \"empty-cursor\""));
  EXPECT_EQ(LoadHostConfig(file.string()).companionAnswer, CompanionAnswer::EmptyCursor);
  // Without the setting the stand-in hands out the token file's token.
  Write(DevelopmentWith("\"answer\": \"token\",", ""));
  // The edit above takes the comma along with the setting, which keeps the JSON valid.
  EXPECT_EQ(LoadHostConfig(file.string()).companionAnswer, CompanionAnswer::Token);
}

// The analytics asset's defaults: a file may leave out what a new asset starts with.
TEST_F(HostConfigTest, AnalyticsSettingsWithDefaultsMayBeLeftOut) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    int flushAt;
    int flushInterval;
    const char* eventSource;
  };
  // The given numbers, 7 and 30, differ from the defaults 1 and 10, so each row can tell whether
  // the file or the default was used. The event source is removed with the comma before it, not
  // after it.
  const Case cases[] = {
      {"given",
       {{"\"flushAt\": 1,", "\"flushAt\": 7,"},
        {"\"flushInterval\": 10,", "\"flushInterval\": 30,"}},
       7,
       30,
       "quillfen-desktop"},
      {"left out",
       {{"\"flushAt\": 1,", ""},
        {"\"flushInterval\": 10,", ""},
        {",\n    \"eventSource\": \"quillfen-desktop\"", ""}},
       1,
       10,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replacing "{" with itself returns the development text unchanged. The edits are then applied
    // to this one string, since each call of DevelopmentWith starts again from the file.
    std::string text = DevelopmentWith("{", "{");
    for (const auto& [from, to] : c.edits) {
      const auto at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    Write(text);
    const HostConfig config = LoadHostConfig(file.string());
    EXPECT_EQ(config.analyticsFlushAt, c.flushAt);
    EXPECT_EQ(config.analyticsFlushInterval, c.flushInterval);
    EXPECT_EQ(config.analyticsEventSource, c.eventSource);
  }
}

TEST_F(HostConfigTest, ABrokenSettingIsNamedWithTheFile) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Each row breaks one rule. The messages are fragments: those for settings stop before the path,
  // and the companion row also stops before the end of the list of names. The short key has 15
  // digits and the key with a letter has 16 characters, so length and content are tested apart.
  const Case cases[] = {
      {"missing setting", DevelopmentWith("\"clientId\": \"quillfen-desktop-dev\"", "\"x\": 1"),
       "Setting \"account.clientId\" is missing in "},
      {"wrong type", DevelopmentWith("\"flushAt\": 1", "\"flushAt\": \"one\""),
       "Setting \"analytics.flushAt\" must be a whole number from 1 to 10000 in "},
      {"base without slash",
       DevelopmentWith("\"apiUri\": \"http://127.0.0.1:8461/\"",
                       "\"apiUri\": \"http://127.0.0.1:8461\""),
       "Setting \"account.apiUri\" must end with \"/\" in "},
      {"not an address", DevelopmentWith("\"http://127.0.0.1:8462/v1/batch\"", "\"ftp://x\""),
       "Setting \"analytics.endpoint\" must be an http:// or https:// address in "},
      {"queue bound too small",
       DevelopmentWith("\"maxQueueBytes\": 4194304", "\"maxQueueBytes\": 100"),
       "Setting \"analytics.maxQueueBytes\" must be a whole number from 65536 to 1073741824 in "},
      {"flag as text", DevelopmentWith("\"enabled\": true", "\"enabled\": \"yes\""),
       "Setting \"analytics.enabled\" must be true or false in "},
      {"short key", DevelopmentWith("\"4711080215926535\"", "\"471108021592653\""),
       "Setting \"session.cacheKey\" must be exactly 16 decimal digits in "},
      {"key with a letter", DevelopmentWith("\"4711080215926535\"", "\"471108021592653x\""),
       "Setting \"session.cacheKey\" must be exactly 16 decimal digits in "},
      {"unknown companion answer",
       DevelopmentWith("\"answer\": \"token\"", "\"answer\": \"a-token\""),
       "Setting \"companion.answer\" must be one of token, empty-token, empty-cursor, "},
      {"empty token file",
       DevelopmentWith("\"refreshTokenFile\": \"companion/refresh-token\"",
                       "\"refreshTokenFile\": \"\""),
       "Setting \"companion.refreshTokenFile\" must not be empty in "},
      {"unknown game scene", DevelopmentWith("\"sceneName\": \"Game\"", "\"sceneName\": \"Gaem\""),
       "Setting \"game.sceneName\" must name one of the scenes Login, Game in "},
      {"malformed JSON", "{\"account\": ", "is not valid JSON"},
      {"control character beside the key",
       DevelopmentWith("\"4711080215926535\"", "\"4711080215926535\t\""), "is not valid JSON"},
      {"not an object", "[1, 2]", "must hold a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text);
    try {
      LoadHostConfig(file.string());
      // Reached only when nothing was thrown; without it a file wrongly accepted would pass the
      // test.
      ADD_FAILURE() << "loaded";
    } catch (const ConfigError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_NE(message.find(file.string()), std::string::npos) << message;
      // The 14 digits searched for begin the valid key and both broken ones, so a message quoting
      // any of them is caught. In the control character row this covers the parser's own error
      // text, which ParseHostConfig appends to its message.
      EXPECT_EQ(message.find("47110802159265"), std::string::npos) << "secret in message";
    }
  }
}

// The file is read up to a bound, so a wrong path (a device, a huge file) cannot hold the
// start or fill memory; the bound is far above any real configuration.
TEST_F(HostConfigTest, AFileOverTheBoundIsRefusedByName) {
  // The spaces alone fill the bound and the configuration goes past it, so the size check must
  // refuse the file before the text is parsed.
  Write(std::string(kMaxHostConfigBytes, ' ') + DevelopmentWith("{", "{"));
  try {
    LoadHostConfig(file.string());
    ADD_FAILURE() << "loaded";
  } catch (const ConfigError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("larger than 1048576 bytes"), std::string::npos) << message;
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
  }
  // The same layout with only 1000 spaces loads, which shows that the size and not the leading
  // space caused the refusal.
  Write(std::string(1000, ' ') + DevelopmentWith("{", "{"));
  EXPECT_EQ(LoadHostConfig(file.string()).gameSceneName, "Game");
}

TEST_F(HostConfigTest, AMissingFileIsNamed) {
  try {
    LoadHostConfig("/nonexistent/quillfen.json");
    ADD_FAILURE() << "loaded";
  } catch (const ConfigError& e) {
    // The error must repeat the path as it was passed in.
    EXPECT_NE(std::string(e.what()).find("/nonexistent/quillfen.json"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillfen
