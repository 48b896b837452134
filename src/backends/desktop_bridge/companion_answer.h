#pragma once
// The desktop stand-in for the companion app's credentials provider: which answer the
// bridge gives at the companion's content URI, so that every road of the silent sign-in can
// be brought about on a real run.
//   auto bridge = DesktopJavaBridge(CompanionBridgeSettings({answer, uri, tokenFile}), log);

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backends/desktop_bridge/desktop_java_bridge.h"

namespace quillfen::backends {

enum class CompanionAnswer {
  Token,             // one row holding the value file's text; no file: as NoProvider
  EmptyToken,        // one row holding empty text
  EmptyCursor,       // a cursor without rows
  NoProvider,        // the companion app is not installed: no cursor
  JavaException,     // the provider refuses with a SecurityException
  PendingException,  // a cursor, with a Java exception left pending
  NoActivity,        // no running activity to ask for a content resolver
};

// The names used by the configuration and the command line, e.g. "empty-cursor".
std::optional<CompanionAnswer> CompanionAnswerNamed(std::string_view name);
std::string_view CompanionAnswerName(CompanionAnswer answer);
// Every name, comma-separated, for messages.
std::string CompanionAnswerNames();

struct CompanionSettings {
  CompanionAnswer answer = CompanionAnswer::Token;
  std::string contentUri;
  std::filesystem::path tokenFile;  // read at each query under Token
};

DesktopBridgeSettings CompanionBridgeSettings(const CompanionSettings& settings);

}  // namespace quillfen::backends
