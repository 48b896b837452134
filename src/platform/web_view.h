#pragma once
// The embedded web view platform: native web views, the OAuth 2.0
// authorisation-code flow that runs in one, and the safe-browsing query.
// Components reach it through WebViewComponent and OAuthFlowComponent
// (engine/web_components.h); backends report back by being polled on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillfen {

struct WebViewSettings {
  bool allowFileAccess = false;
  bool showSpinnerWhileLoading = false;
  bool acceptThirdPartyCookies = false;
  bool allowFileAccessFromFileURLs = false;
  bool supportMultipleWindows = false;
  bool javaScriptCanOpenWindows = false;  // with multiple windows
  bool operator==(const WebViewSettings&) const = default;
};

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

enum class ShouldEncode { No, Yes };

struct WebViewEvent {
  enum class Kind { PageStarted, PageFinished, PageFailed, CloseRequested };
  Kind kind;
  std::string url;
  int statusCode = 0;  // PageFinished
  std::string error;   // PageFailed
};

class WebView {
 public:
  virtual ~WebView() = default;  // closes the view
  virtual void ApplySettings(const WebViewSettings& settings) = 0;
  virtual void SetFrame(ScreenRect frame) = 0;
  virtual void Load(const std::string& url, ShouldEncode encode) = 0;
  // At once, without fade or slide.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // What happened since the last call, oldest first. Main thread.
  virtual std::vector<WebViewEvent> TakeEvents() = 0;
};

struct OAuthFlowSettings {
  std::string clientId;
  std::string redirectUri;
  std::string authorizationEndpoint;
  std::string tokenEndpoint;
  std::string scope;
  std::string responseType = "code";
  std::string prompt;  // sent as "prompt" when not empty
  bool useState = true;
  bool useCodeChallenge = true;  // PKCE, S256
  bool operator==(const OAuthFlowSettings&) const = default;
};

struct OAuthToken {
  std::string accessToken;
  std::string tokenType;
  std::string scope;
  std::string refreshToken;
  std::int64_t expiresIn = 0;
  std::string idToken;
  bool operator==(const OAuthToken&) const = default;
};

struct OAuthFlowOutcome {
  std::optional<OAuthToken> token;  // absent on error
  std::int64_t errorCode = 0;
  std::string errorMessage;
};

// The error code with which a flow reports that the member cancelled it.
inline constexpr std::int64_t kOAuthUserCancelled = -999;

// A started flow. Destroying it cancels the flow.
class OAuthFlow {
 public:
  virtual ~OAuthFlow() = default;
  // The outcome once the flow has ended, exactly once; nothing before. Main thread.
  virtual std::optional<OAuthFlowOutcome> Poll() = 0;
};

class WebViewPlatform {
 public:
  virtual ~WebViewPlatform() = default;
  // The setting common to all web views.
  virtual void SetJavaScriptCanOpenWindowsAutomatically(bool allowed) = 0;
  virtual bool IsSafeBrowsingSupported() = 0;
  virtual std::unique_ptr<WebView> CreateWebView() = 0;
  virtual std::unique_ptr<OAuthFlow> StartAuthorizationCodeFlow(
      const OAuthFlowSettings& settings) = 0;
};

}  // namespace quillfen
