/*
 * Checks the configuration loader against the development file in the source tree and against
 * small files written to the temporary folder, and the address parser directly. The file-based
 * cases rewrite one file per test, load it, and compare either a field or the error text.
 * SCOPED_TRACE names the case in a failure, since the loops share their assertions.
 */
#include "devservices_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quillfen::devservices {
namespace {

// Ties the test to the checked-in file: changing its endpoint or removing its account section
// fails here. The write key is only required to be non-empty.
TEST(DevservicesConfig, ReadsThePortsOfTheDevelopmentConfiguration) {
  const auto config =
      LoadDevservicesConfig(std::string(QUILLFEN_SOURCE_DIR) + "/config/development.json");
  EXPECT_TRUE(config.accountStandIn);
  EXPECT_EQ(config.collectorPort, 8462);
  EXPECT_EQ(config.batchPath, "/v1/batch");
  EXPECT_FALSE(config.writeKey.empty());
}

TEST(DevservicesConfig, TheAccountStandInRunsOnlyWhenTheFileConfiguresIt) {
  const auto path = std::filesystem::temp_directory_path() / "devservices-account-section.json";
  // A fragment without outer braces, so that each case can append its own section, starting with a
  // comma, before the object is closed.
  const std::string analytics = R"("analytics":{"writeKey":"k","endpoint":"http://127.0.0.1:1/"})";
  for (const auto& [devservices, expected] : {std::pair<std::string, bool>{"", false},
                                              {R"(,"devservices":{})", false},
                                              {R"(,"devservices":{"account":true})", false},
                                              {R"(,"devservices":{"account":{}})", true}}) {
    SCOPED_TRACE(devservices);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // loader opens the file.
    std::ofstream(path) << "{" << analytics << devservices << "}";
    EXPECT_EQ(LoadDevservicesConfig(path.string()).accountStandIn, expected);
  }
  std::filesystem::remove(path);
}

TEST(DevservicesConfig, NamesTheSettingAndTheFileButNeverTheSecret) {
  // The expected text is a fragment of the message, not all of it. The first case breaks off after
  // the key, so the parser has already read the secret when it fails. Port 99999 has an allowed
  // length and fails on range alone.
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"not json", "{\"analytics\": {\"writeKey\": \"s3cret\",", "is not JSON (at byte"},
      {"missing endpoint",
       R"({"account":{"apiUri":"http://127.0.0.1:1/"},"analytics":{"writeKey":"s3cret"}})",
       "Setting \"analytics.endpoint\" is missing"},
      {"endpoint not http",
       R"({"account":{"apiUri":"http://127.0.0.1:1/"},"analytics":{"writeKey":"s3cret","endpoint":"ftp://x/"}})",
       "Setting \"analytics.endpoint\" in"},
      {"port out of range", R"({"analytics":{"writeKey":"s3cret","endpoint":"http://a:99999/"}})",
       "Setting \"analytics.endpoint\" in"},
      {"key not text",
       R"({"account":{"apiUri":"http://127.0.0.1:1/"},"analytics":{"writeKey":5,"endpoint":"http://a/"}})",
       "Setting \"analytics.writeKey\" must be text"},
  };
  const auto path = std::filesystem::temp_directory_path() / "devservices-config-test.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path) << c.text;
    try {
      LoadDevservicesConfig(path.string());
      // Reached only if loading did not throw. It records a failure without throwing, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const DevservicesConfigError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
      EXPECT_NE(message.find(path.string()), std::string::npos) << message;
      // Here npos is the wanted result: the secret must not occur in the message.
      EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    }
  }
  std::filesystem::remove(path);
}

TEST(DevservicesConfig, SplitsHttpAddresses) {
  const auto parts = ParseHttpUrl("http://127.0.0.1:8462/v1/batch");
  EXPECT_EQ(parts.host, "127.0.0.1");
  EXPECT_EQ(parts.port, 8462);
  EXPECT_EQ(parts.path, "/v1/batch");
  // Without a port or a path, the parser falls back to 80 and "/".
  EXPECT_EQ(ParseHttpUrl("http://localhost").port, 80);
  EXPECT_EQ(ParseHttpUrl("http://localhost").path, "/");
}

}  // namespace
}  // namespace quillfen::devservices
