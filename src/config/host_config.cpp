/*
 * Turns the host's JSON settings file into a HostConfig, or throws a ConfigError at the first
 * thing wrong with it. LoadHostConfig reads a bounded amount of the file and passes the text to
 * ParseHostConfig, which parses it and fills the result one setting at a time through a Reader.
 * The Reader finds values by dotted name, checks type and range, and reports a bad setting through
 * Fail, so those messages share one form. A file with two bad settings reports the one that is
 * read first.
 */
#include "config/host_config.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "config/scene_names.h"
#include "platform/json.h"

namespace quillfen {

namespace {

// Keeps references to the JSON root and the path, so both must outlive it; in ParseHostConfig they
// do.
class Reader {
 public:
  Reader(const JsonValue& root, const std::string& path) : root_(root), path_(path) {}

  // Walks the dotted name part by part: "account.apiUri" looks up "account" in the root, then
  // "apiUri" in the result. An absent part gives nullptr, so a fallback also works when the whole
  // section is left out.
  const JsonValue* Find(const std::string& setting) const {
    const JsonValue* value = &root_;
    std::size_t start = 0;
    while (start <= setting.size()) {
      const std::size_t dot = setting.find('.', start);
      const std::string part = setting.substr(start, dot == std::string::npos ? dot : dot - start);
      // If "account" holds a number, "account.apiUri" fails here instead of counting as absent.
      if (!value->IsObject()) Fail(setting, "is not inside an object");
      value = value->Find(part);
      if (!value) return nullptr;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    return value;
  }

  // The fallback covers absence only: a present value of another type still fails. Empty text is
  // accepted, so callers that need content must check for it.
  std::string Text(const std::string& setting, std::optional<std::string> fallback = {}) const {
    const JsonValue* value = Find(setting);
    if (!value) {
      if (fallback) return *fallback;
      Fail(setting, "is missing");
    }
    if (!value->IsString()) Fail(setting, "must be text");
    return value->AsString();
  }

  std::string NonEmptyText(const std::string& setting) const {
    std::string text = Text(setting);
    if (text.empty()) Fail(setting, "must not be empty");
    return text;
  }

  // The scheme is matched in lower case only, and nothing after it is checked except the final
  // slash of a base.
  std::string Address(const std::string& setting, bool baseUri) const {
    std::string text = NonEmptyText(setting);
    if (!text.starts_with("http://") && !text.starts_with("https://")) {
      Fail(setting, "must be an http:// or https:// address");
    }
    if (baseUri && !text.ends_with("/")) Fail(setting, "must end with \"/\"");
    return text;
  }

  // The session cache's AES-128 key: exactly 16 ASCII decimal digits.
  std::string CacheKey(const std::string& setting) const {
    std::string text = Text(setting);
    const bool digits =
        std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    // The length test also refuses empty text, for which all_of is true. The message leaves the
    // value out because it is secret.
    if (text.size() != 16 || !digits) Fail(setting, "must be exactly 16 decimal digits");
    return text;
  }

  CompanionAnswer Answer(const std::string& setting, CompanionAnswer fallback) const {
    // Tested first because Text without a fallback fails on an absent setting.
    if (!Find(setting)) return fallback;
    const auto answer = CompanionAnswerNamed(Text(setting));
    if (!answer) Fail(setting, "must be one of " + CompanionAnswerNames());
    return *answer;
  }

  bool Flag(const std::string& setting) const {
    const JsonValue* value = Find(setting);
    if (!value) Fail(setting, "is missing");
    if (!value->IsBool()) Fail(setting, "must be true or false");
    return value->AsBool();
  }

  long long Integer(const std::string& setting, long long min, long long max,
                    std::optional<long long> fallback = {}) const {
    const JsonValue* value = Find(setting);
    if (!value) {
      if (fallback) return *fallback;
      Fail(setting, "is missing");
    }
    // The type is tested first, so AsInteger is called only on an integer. Both bounds are
    // allowed: for 1 to 10000, 0 and 10001 fail.
    if (!value->IsInteger() || value->AsInteger() < min || value->AsInteger() > max) {
      Fail(setting,
           "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return value->AsInteger();
  }

  double Number(const std::string& setting, double fallback) const {
    const JsonValue* value = Find(setting);
    if (!value) return fallback;
    if (!value->IsNumber() || value->AsDouble() <= 0) Fail(setting, "must be a positive number");
    return value->AsDouble();
  }

  // Being noreturn, it lets the methods above use a value straight after the null check that calls
  // it.
  [[noreturn]] void Fail(const std::string& setting, const std::string& problem) const {
    throw ConfigError("Setting \"" + setting + "\" " + problem + " in " + path_);
  }

 private:
  const JsonValue& root_;
  const std::string& path_;
};

}  // namespace

HostConfig LoadHostConfig(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ConfigError("Cannot read the configuration file " + path);
  // One byte past the bound tells a file at the bound from a larger one.
  std::string text(kMaxHostConfigBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer leaves the stream in a failed state, so the count of bytes read
  // is what matters, not that state.
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxHostConfigBytes) {
    throw ConfigError("The configuration file " + path + " is larger than " +
                      std::to_string(kMaxHostConfigBytes) + " bytes");
  }
  if (file.bad()) throw ConfigError("Cannot read the configuration file " + path);
  return ParseHostConfig(text, path);
}

HostConfig ParseHostConfig(std::string_view text, const std::string& path) {
  JsonValue root;
  try {
    root = ParseJson(text);
  } catch (const JsonError& e) {
    // Rethrown as ConfigError, so callers have a single type to catch.
    throw ConfigError("The configuration file " + path + " is not valid JSON: " + e.what());
  }
  if (!root.IsObject())
    throw ConfigError("The configuration file " + path + " must hold a JSON object");

  const Reader r(root, path);
  HostConfig c;
  c.apiUri = r.Address("account.apiUri", true);
  c.ssoUri = r.Address("account.ssoUri", true);
  c.clientId = r.NonEmptyText("account.clientId");
  c.analyticsEnabled = r.Flag("analytics.enabled");
  c.analyticsWriteKey = r.NonEmptyText("analytics.writeKey");
  c.analyticsEndpoint = r.Address("analytics.endpoint", false);
  // These three have the analytics asset's defaults, so a file may leave them out.
  c.analyticsFlushAt =
      static_cast<int>(r.Integer("analytics.flushAt", 1, 10000, c.analyticsFlushAt));
  c.analyticsFlushInterval =
      static_cast<int>(r.Integer("analytics.flushInterval", 1, 86400, c.analyticsFlushInterval));
  c.analyticsEventSource = r.Text("analytics.eventSource", std::string());
  // The fallback is the member's initial value, so the default is written once, in HostConfig. The
  // same holds for the other numeric settings with a fallback.
  c.analyticsMaxQueueBytes = r.Integer("analytics.maxQueueBytes", 64 * 1024, 1024LL * 1024 * 1024,
                                       c.analyticsMaxQueueBytes);
  c.cacheKey = r.CacheKey("session.cacheKey");
  c.termsOfServiceUrl = r.Address("pages.termsOfService", false);
  c.privacyPolicyUrl = r.Address("pages.privacyPolicy", false);
  c.accountDeletionUrl = r.Address("pages.accountDeletion", false);
  c.companionContentUri = r.NonEmptyText("companion.contentUri");
  c.companionAnswer = r.Answer("companion.answer", c.companionAnswer);
  c.companionTokenFile = r.Text("companion.refreshTokenFile", c.companionTokenFile);
  // Text counts an explicit "" as present and does not replace it with the default, so it has to
  // be refused here.
  if (c.companionTokenFile.empty()) r.Fail("companion.refreshTokenFile", "must not be empty");
  c.gameSceneName = r.NonEmptyText("game.sceneName");
  // The hand-over to the game loads it by name: an unknown one would leave a signed-in
  // member under the spinner at every start.
  if (!IsSceneName(c.gameSceneName)) {
    r.Fail("game.sceneName", "must name one of the scenes " + SceneNameList());
  }
  // For these two, leaving the setting out and giving "" have the same result.
  c.dataFolder = r.Text("desktop.dataFolder", std::string());
  c.chromiumPath = r.Text("desktop.chromiumPath", std::string());
  // The upper limit fits an int, so the cast loses nothing.
  c.screenWidth = static_cast<int>(r.Integer("desktop.screenWidth", 1, 100000, c.screenWidth));
  c.screenHeight = static_cast<int>(r.Integer("desktop.screenHeight", 1, 100000, c.screenHeight));
  c.screenDpi = r.Number("desktop.screenDpi", c.screenDpi);
  return c;
}

}  // namespace quillfen
