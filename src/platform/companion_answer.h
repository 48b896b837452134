#pragma once
// What the stand-in of the companion app answers the silent sign-in, so that every road of the
// silent sign-in can be brought about on a real run; the Java provider reads it by name. A
// plain value: the configuration file names it, the Java bridge's stand-in device acts on it.
//   std::optional<CompanionAnswer> answer = CompanionAnswerNamed("empty-cursor");

#include <optional>
#include <string>
#include <string_view>

namespace quillfen {

enum class CompanionAnswer {
  Token,             // one row holding the token file's text; no file: as NoProvider
  EmptyToken,        // one row holding empty text
  EmptyCursor,       // a cursor without rows
  NoProvider,        // the companion app is not installed: no cursor
  JavaException,     // the provider refuses with a SecurityException
  PendingException,  // a cursor, with a Java exception left pending
  NoActivity,        // no running activity to ask for a content resolver
  NoAnswer,          // the provider's query never returns
  LateAnswer,        // the token file's text, once the provider has kept the query 30 s
  StalledCursor,     // a cursor whose moveToFirst never returns
};

// The names used by the configuration, the command line and the Java provider, e.g.
// "empty-cursor".
std::optional<CompanionAnswer> CompanionAnswerNamed(std::string_view name);
std::string_view CompanionAnswerName(CompanionAnswer answer);
// Every name, comma-separated, for messages.
std::string CompanionAnswerNames();

}  // namespace quillfen
