#include "account/android_silent_login.h"

#include <string_view>

namespace quillfen {
namespace {

// A Java exception's text and stack trace come from outside (the provider, the resolver):
// each is cut to this many bytes in a log line.
constexpr std::size_t kMaxLoggedJavaText = 2000;

void LogRef(Log& log, std::string_view name, JavaRef ref) {
  log.Info("[SilentLogin] " + std::string(name) + " = " + std::to_string(ref.raw));
}

// The trace follows on its own lines; a failure without one (no cursor at all) ends the line
// with its description rather than with an empty line.
void LogQueryFailed(Log& log, std::string_view description, std::string_view stackTrace) {
  std::string line = "[SilentLogin] ContentResolver.query() call failed. " +
                     LogValue(description, kMaxLoggedJavaText);
  if (!stackTrace.empty()) line += "\n" + LogValue(stackTrace, kMaxLoggedJavaText);
  log.Warning(line);
}

// Closes an open cursor on a way out that skipped the normal close: an error while reading
// it, or a Java exception found pending after the query. A failure to close is logged, as
// it must not replace the error already on its way out.
class CursorCloser {
 public:
  CursorCloser(JavaBridge& bridge, Log& log, JavaRef cursor)
      : bridge_(bridge), log_(log), cursor_(cursor) {}
  ~CursorCloser() {
    if (open_) Close();
  }
  CursorCloser(const CursorCloser&) = delete;
  CursorCloser& operator=(const CursorCloser&) = delete;

  void Close() noexcept {
    open_ = false;
    try {
      bridge_.CursorClose(cursor_);
    } catch (const std::exception& e) {
      log_.Warning("[SilentLogin] cursor.close failed. " + LogValue(e.what(), kMaxLoggedJavaText));
    }
  }
  // The normal close, whose failure reaches the caller.
  void CloseOrRaise() {
    open_ = false;
    bridge_.CursorClose(cursor_);
  }

 private:
  JavaBridge& bridge_;
  Log& log_;
  JavaRef cursor_;
  bool open_ = true;
};

}  // namespace

std::optional<std::string> AndroidSilentLogin::GetRefreshToken(JavaBridge& bridge, Log& log) {
  // Declared in the order of acquisition, so they are released in the reverse order on
  // every way out: cursor, uri, uriClass, contentResolver, activity, playerClass.
  ScopedJavaRef playerClass(bridge, bridge.FindClass(kJavaPlayerClass));
  LogRef(log, "playerClass", playerClass.get());
  ScopedJavaRef activity(bridge, bridge.CurrentActivity(playerClass.get()));
  LogRef(log, "activity", activity.get());
  ScopedJavaRef contentResolver(bridge, bridge.GetContentResolver(activity.get()));
  LogRef(log, "contentResolver", contentResolver.get());
  ScopedJavaRef uriClass(bridge, bridge.FindClass(kJavaUriClass));
  LogRef(log, "uriClass", uriClass.get());
  ScopedJavaRef uri(bridge, bridge.ParseUri(uriClass.get(), credentialsContentUri));
  LogRef(log, "uri", uri.get());

  JavaRef cursorRef;
  try {
    // No projection, selection, selection arguments or sort order.
    cursorRef = bridge.Query(contentResolver.get(), uri.get(), ContentQuery{});
  } catch (const JavaException& e) {
    LogQueryFailed(log, e.what(), e.StackTrace());
    bridge.ExceptionClear();
    return std::nullopt;
  }
  if (cursorRef.IsNull()) {
    LogQueryFailed(log, "no cursor: no provider answers at this content URI", "");
    bridge.ExceptionClear();
    return std::nullopt;
  }
  ScopedJavaRef cursor(bridge, cursorRef);
  LogRef(log, "cursor", cursor.get());
  CursorCloser closer(bridge, log, cursor.get());

  if (CheckForJavaException(bridge, log)) return std::nullopt;

  log.Info("[SilentLogin] cursor.moveToFirst");
  std::optional<std::string> token;
  if (bridge.CursorMoveToFirst(cursor.get())) {
    token = bridge.CursorGetString(cursor.get(), 0);
  } else {
    log.Error("[SilentLogin] cursor.moveToFirst returned false");
  }
  closer.CloseOrRaise();
  return token;
}

bool AndroidSilentLogin::CheckForJavaException(JavaBridge& bridge, Log& log) {
  log.Info("Checking for Java Exception");
  const JavaRef exception = bridge.ExceptionOccurred();
  const bool pending = !exception.IsNull();
  if (pending) {
    bridge.ExceptionDescribe();
    bridge.ExceptionClear();
  }
  bridge.DeleteLocalRef(exception);
  return pending;
}

}  // namespace quillfen
