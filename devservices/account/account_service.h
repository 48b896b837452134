#pragma once
// The local stand-in for the Ostravel account service: the OAuth 2.0 authorisation endpoint
// with its sign-in and account-creation page (PKCE S256 and state required), the token
// endpoint (authorization_code and refresh_token grants), RS256 access tokens carrying the
// account claims, the legal and account-deletion pages, and the companion app's side: a
// refresh token for the development member handed to the desktop companion stand-in.
//   AccountService service(settings, log);
//   Router router(AccountService::Refusal); service.AddRoutes(router);
//   HttpServer server({.port = 8461, .maxBodyBytes = AccountService::kMaxBodyBytes,
//                      .refusal = AccountService::Refusal}, router.Handler());

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "form_text.h"
#include "member_store.h"
#include "platform/clocks.h"
#include "platform/log.h"
#include "server/router.h"
#include "token_signer.h"

namespace quillfen::devservices {

struct AccountServiceSettings {
  // Paths under which the endpoints and pages answer (the paths of the configured addresses).
  std::string apiPath = "/";  // + "auth/v1/token"
  std::string ssoPath = "/";  // + "authorize"
  std::string termsPath = "/legal/terms";
  std::string privacyPath = "/legal/privacy";
  std::string deletionPath = "/privacy/delete-account";
  // The app's OAuth client; its redirect URI is "qxqx" + clientId + "://auth".
  std::string clientId;
  // Holds the signing key and the member database.
  std::filesystem::path dataFolder;
  // Created at the first start, and its password kept to this setting.
  std::string developmentEmail;
  std::string developmentPassword;
  // The companion app's side: when signed in, each start hands a fresh refresh token for the
  // development member to this file (the desktop companion stand-in reads it); when not,
  // the file is removed. Empty: no companion app.
  std::filesystem::path companionTokenFile;
  bool companionSignedIn = true;
  int passwordIterations = 600000;  // PBKDF2-HMAC-SHA256
  std::chrono::seconds codeLifetime{60};
  std::chrono::seconds accessTokenLifetime{3600};
};

// Its routes may be called from any thread; calls are serialised.
class AccountService {
 public:
  // Its forms and token requests are small; a larger body is refused unread.
  static constexpr std::size_t kMaxBodyBytes = 64 * 1024;

  // Throws std::runtime_error when the data folder, key or database cannot be set up.
  // `clock` dates the codes and tokens it issues.
  AccountService(AccountServiceSettings settings, Log& log, const WallClock& clock);

  // The service's error document for what its routes never see (an unknown path, a request
  // too large or malformed): the router's and the server's refusal.
  static ServerResponse Refusal(int status, const std::string& message);

  // ssoPath + "authorize", apiPath + "auth/v1/token", apiPath + "dev/revoke", and the terms,
  // privacy and deletion pages. Throws std::logic_error when two of them share a path.
  void AddRoutes(Router& router);

  std::string RedirectUri() const { return "qxqx" + settings_.clientId + "://auth"; }
  // Every refresh token of the development member stops working (the companion app's
  // sign-in was withdrawn); returns how many. Also reachable as POST apiPath + "dev/revoke".
  int RevokeDevelopmentRefreshTokens();

  MemberStore& members() { return members_; }
  const TokenSigner& signer() const { return signer_; }

 private:
  struct Code {
    std::int64_t memberId;
    std::string clientId;
    std::string redirectUri;
    std::string challenge;
    std::chrono::system_clock::time_point expires;
  };

  ServerResponse Authorize(const ServerRequest& request);
  ServerResponse Token(const ServerRequest& request);
  ServerResponse AuthorizationCodeGrant(const FormFields& form, const std::string& path);
  ServerResponse RefreshTokenGrant(const FormFields& form, const std::string& path);
  ServerResponse Deletion(const ServerRequest& request);
  ServerResponse Revoke();
  int RevokeDevelopmentRefreshTokensLocked();
  // Serialises the handler's calls and logs their paths and statuses.
  RequestHandler Logged(RequestHandler handler);
  std::string AccessToken(const Member& member, const std::string& clientId);
  void HandOutCompanionToken();

  AccountServiceSettings settings_;
  const WallClock& clock_;
  Log& log_;
  std::mutex mutex_;
  TokenSigner signer_;
  MemberStore members_;
  Member developmentMember_;
  std::map<std::string, Code> codes_;  // by the code's SHA-256 digest, never the code
};

}  // namespace quillfen::devservices
