#pragma once
// Reads the refresh token that the companion video app (ZEZOD) hands out through its
// credentials content provider: the first column of the first row of the provider's answer.
//   std::optional<std::string> token = AndroidSilentLogin::GetRefreshToken(bridge, log);

#include <optional>
#include <string>

#include "platform/java_bridge.h"
#include "platform/log.h"

namespace quillfen {

// Static: no instances. Runs synchronously on the main thread, which waits while the
// provider answers. Every reference taken is released on every way out, newest first.
class AndroidSilentLogin {
 public:
  AndroidSilentLogin() = delete;

  // The "content://" URI of the companion app's credentials provider; a setting, set
  // before the first sign-in.
  static inline std::string credentialsContentUri;

  // None when the companion app gives no token: no provider, a refused or failing query,
  // a Java exception left pending, an empty cursor or a null column (all logged). Empty
  // text when the provider holds empty text. Failures in reaching the activity, its
  // content resolver or the Uri class are raised (JavaException) to the caller.
  static std::optional<std::string> GetRefreshToken(JavaBridge& bridge, Log& log);

 private:
  // True when a Java exception was pending; it is printed to the platform log and cleared.
  static bool CheckForJavaException(JavaBridge& bridge, Log& log);
};

}  // namespace quillfen
