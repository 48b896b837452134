/*
 * Runs an OAuth sign-in with PKCE: Authorize shows the form, checks or creates the member and
 * redirects with a one-time code, which Token then trades for a signed access token and a refresh
 * token. Token also takes a refresh token alone, which is how the companion app's token from the
 * start-up file is used. Issued codes wait in `codes_` under their digest, while members and
 * refresh tokens go through `members_`. Routed requests pass through Logged, which holds `mutex_`
 * for the whole handler, so the handlers use this shared state without locking. The constructor
 * must settle the development member before it hands out the companion token.
 */
#include "account_service.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "account_pages.h"
#include "backends/desktop/owner_only.h"
#include "platform/ascii.h"
#include "private_file.h"

namespace quillfen::devservices {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr const char* kJson = "application/json";
constexpr const char* kFormType = "application/x-www-form-urlencoded";
constexpr std::size_t kMaxLoggedPath = 120;
constexpr std::size_t kMaxEmail = 254;
constexpr std::size_t kMinPassword = 8;
// Checked at registration and again before authentication, so a longer password never reaches the
// member store from the form. The development member's password comes from the settings and is
// checked only for being empty.
constexpr std::size_t kMaxPassword = 1024;

// Parameters after the first semicolon are ignored, so "application/x-www-form-urlencoded;
// charset=UTF-8" passes. Without a semicolon, find gives npos and substr takes the whole value.
bool IsForm(const ServerRequest& request) {
  const std::string contentType = request.Header("content-type");
  return ToAsciiLower(contentType.substr(0, contentType.find(';'))) == kFormType;
}

// The query as sent, so that a repeated parameter can be seen and refused.
std::string RawQuery(const ServerRequest& request) {
  // Only the first question mark separates: "/authorize?a=b?c" gives "a=b?c".
  const auto mark = request.target.find('?');
  return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

// RFC 7636 section 4.1: 43 to 128 characters of [A-Z] [a-z] [0-9] - . _ ~
bool IsPkceText(const std::string& text) {
  // The lower bound is also the length of an S256 challenge: 32 hash bytes are 256 bits, which
  // take 43 characters at 6 bits each. The same test therefore serves both the challenge and the
  // verifier.
  if (text.size() < 43 || text.size() > 128) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

// CRYPTO_memcmp takes the same time wherever the texts differ. The sizes must be compared first,
// or it would read past the end of the shorter one.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Codes are stored and looked up by this digest, so `codes_` never holds a code that could be
// redeemed.
std::string Digest(const std::string& secret) { return Base64Url(Sha256(secret)); }

// 32 random bytes give 256 bits, in an alphabet that needs no escaping in a URL or a form.
std::string NewSecret() { return Base64Url(RandomBytes(32)); }

// The service's error document, with RFC 6749's members beside it for OAuth clients.
ServerResponse ErrorDocument(int status, const std::string& path, const std::string& code,
                             const std::string& message) {
  // `code` and `error` hold the same value, as do `message` and `error_description`, so either
  // kind of client can read the answer. The ordered type keeps the members in the order written
  // here.
  ordered_json document = {{"__class__", "error"},
                           {"__href__", path},
                           {"__links__", ordered_json::array()},
                           {"__actions__", ordered_json::array()},
                           {"code", code},
                           {"message", message},
                           {"error", code},
                           {"error_description", message}};
  return {.status = status,
          .contentType = kJson,
          .body = document.dump(),
          .headers = {{"Cache-Control", "no-store"}, {"Pragma", "no-cache"}}};
}

// `formTarget`: where a form of the page may lead besides this service (the app's redirect
// URI's scheme for the sign-in page, whose answer redirects there).
ServerResponse Html(int status, std::string body, const std::string& formTarget = "") {
  // The policy starts from nothing allowed. 'unsafe-inline' for styles is needed by the style
  // element that the page frame writes into the head. With `formTarget` "app:" the last directive
  // becomes "form-action 'self' app:"; without that, a browser that applies form-action to
  // redirects would stop the answer to the sign-in form.
  return {.status = status,
          .contentType = "text/html; charset=utf-8",
          .body = std::move(body),
          .headers = {{"Cache-Control", "no-store"},
                      {"X-Frame-Options", "DENY"},
                      {"Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'" +
                           (formTarget.empty() ? "" : " " + formTarget)}}};
}

// After a 302 browsers follow a POST with a GET, so the form body with its password is not sent on
// to the redirect URI.
ServerResponse Redirect(const std::string& location) {
  return {.status = 302,
          .contentType = "text/plain; charset=utf-8",
          .body = "Redirecting",
          .headers = {{"Location", location}, {"Cache-Control", "no-store"}}};
}

bool PlausibleEmail(const std::string& email) {
  const auto at = email.find('@');
  // "a@b" passes, while "@b" has nothing before the sign and "a@" nothing after it (1 + 1 >= 2).
  // The npos test must stand before `at + 1`, which would wrap to 0. An empty address has no sign
  // and fails here too.
  if (email.size() > kMaxEmail || at == std::string::npos || at == 0 || at + 1 >= email.size()) {
    return false;
  }
  for (const char c : email) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters, refusing non-ASCII addresses.
    if (static_cast<unsigned char>(c) <= ' ') return false;
  }
  return true;
}

// The members of an authorisation request that the page carries through its form.
constexpr const char* kOAuthMembers[] = {"client_id", "redirect_uri",   "response_type",
                                         "state",     "code_challenge", "code_challenge_method",
                                         "scope",     "prompt"};

// Works from a fixed list, so a posted password, address or mode can't find its way into the
// hidden fields of the page shown again. Absent members are skipped, not added empty.
FormFields OAuthMembers(const FormFields& fields) {
  FormFields out;
  for (const char* name : kOAuthMembers) {
    if (auto value = Find(fields, name)) out.emplace_back(name, *value);
  }
  return out;
}

}  // namespace

// The signer and the member store read `settings_`, not the parameter, which has been moved from
// by then. Members are initialised in the order of their declaration, so `settings_` must stay
// declared before both.
AccountService::AccountService(AccountServiceSettings settings, Log& log, const WallClock& clock)
    : settings_(std::move(settings)),
      clock_(clock),
      log_(log),
      signer_(settings_.dataFolder / "signing-key.pem"),
      members_(settings_.dataFolder / "accounts.sqlite3", settings_.passwordIterations) {
  log_.Info(signer_.DrewKey() ? "account: drew a new signing key (kid " + signer_.KeyId() + ")"
                              : "account: signing key loaded (kid " + signer_.KeyId() + ")");
  if (settings_.developmentEmail.empty() || settings_.developmentPassword.empty()) {
    throw std::runtime_error("The development member needs an e-mail address and a password");
  }
  // The setting wins over the stored password: if it changed since the last start, Authenticate
  // fails and the new one is stored under the same member id. Otherwise the store is left as it
  // is.
  if (auto existing = members_.Find(settings_.developmentEmail)) {
    developmentMember_ = *existing;
    if (!members_.Authenticate(settings_.developmentEmail, settings_.developmentPassword)) {
      members_.SetPassword(existing->id, settings_.developmentPassword);
      log_.Info("account: the development member's password follows its setting again");
    }
  } else {
    developmentMember_ = members_.Create(settings_.developmentEmail, settings_.developmentPassword);
    log_.Info("account: created the development member " + settings_.developmentEmail);
  }
  // Must come last, since the token is issued to `developmentMember_.id`.
  HandOutCompanionToken();
}

// An empty path turns the hand-over off altogether: no file is written or removed.
void AccountService::HandOutCompanionToken() {
  const auto& file = settings_.companionTokenFile;
  if (file.empty()) return;
  std::error_code error;
  if (!settings_.companionSignedIn) {
    // The error code overload keeps an already absent file from throwing. Only the file goes;
    // tokens handed out earlier are not revoked here.
    std::filesystem::remove(file, error);
    log_.Info("account: the companion app is signed out: no refresh token at " + file.string());
    return;
  }
  // A fresh token at each start; earlier ones stay valid until revoked, as a companion app's
  // older sign-ins would.
  const std::string token = NewSecret();
  // Stored before the file is written, so that a reader of the file never finds a token the
  // service does not know yet.
  members_.AddRefreshToken(token, developmentMember_.id, settings_.clientId);
  // Often the app's own data folder, which the app keeps its owner's alone.
  backends::CreateOwnerOnlyFolders(file.parent_path());
  WriteOwnerOnlyFile(file, token + "\n", Replace::Yes);
  log_.Info(
      "account: the companion app is signed in as the development member: refresh token "
      "handed to " +
      file.string());
}

// Turns a bare status into the service's error document. The tests run from top to bottom: 503
// gives "server_error", while 400 or any other status below 500 without its own case gives
// "invalid_request". There is no request to take a path from, so that member stays empty.
ServerResponse AccountService::Refusal(int status, const std::string& message) {
  const char* code = status == 404   ? "not_found"
                     : status == 405 ? "method_not_allowed"
                     : status == 413 ? "request_too_large"
                     : status >= 500 ? "server_error"
                                     : "invalid_request";
  return ErrorDocument(status, "", code, message);
}

RequestHandler AccountService::Logged(RequestHandler handler) {
  return [this, handler = std::move(handler)](const ServerRequest& request) {
    // Held until the response is logged, so requests run one at a time and the log lines follow
    // their order. A handler must not call a method that takes `mutex_` itself. If a handler
    // throws, the lock is released but no line is logged.
    const std::lock_guard lock(mutex_);
    ServerResponse response = handler(request);
    // The path only: queries and bodies carry codes, verifiers, tokens and passwords.
    log_.Info("account: " + request.method + " " + LogValue(request.path, kMaxLoggedPath) + " -> " +
              std::to_string(response.status));
    return response;
  };
}

// The handlers capture `this`, so the service must outlive the router and stay at its address. The
// prefixes `ssoPath` and `apiPath` are joined to the names without a separator and must bring
// their own trailing slash.
void AccountService::AddRoutes(Router& router) {
  // The endpoints and the deletion page refuse other methods in their own words.
  router.Add(kAnyMethod, settings_.ssoPath + "authorize",
             Logged([this](const ServerRequest& r) { return Authorize(r); }));
  router.Add(kAnyMethod, settings_.apiPath + "auth/v1/token",
             Logged([this](const ServerRequest& r) { return Token(r); }));
  router.Add("POST", settings_.apiPath + "dev/revoke",
             Logged([this](const ServerRequest&) { return Revoke(); }));
  router.Add("GET", settings_.termsPath,
             Logged([](const ServerRequest&) { return Html(200, TermsPage()); }));
  router.Add("GET", settings_.privacyPath,
             Logged([](const ServerRequest&) { return Html(200, PrivacyPage()); }));
  router.Add(kAnyMethod, settings_.deletionPath,
             Logged([this](const ServerRequest& r) { return Deletion(r); }));
}

// Refusals take two forms. Until the client and redirect URI are confirmed they are pages shown to
// the user; after that they are redirects that the app can read. A GET ends with the form, and a
// POST repeats all these checks before it looks at the password, because the hidden fields come
// back from the browser and may have changed.
ServerResponse AccountService::Authorize(const ServerRequest& request) {
  const bool posted = request.method == "POST";
  if (!posted && request.method != "GET") {
    return Html(405, RefusalPage("The authorisation endpoint takes GET and POST only."));
  }
  if (posted && !IsForm(request)) {
    return Html(400, RefusalPage("The sign-in form was not sent as a form."));
  }
  // A POST is read from its body alone; its query is ignored.
  const FormFields fields = ParseForm(posted ? request.body : RawQuery(request));
  // Needed before any Find, which gives one value per name and would hide a second, conflicting
  // one.
  if (HasRepeatedName(fields)) {
    return Html(400, RefusalPage("A parameter of the request is repeated."));
  }
  // Client and redirect URI are checked before anything is sent to the redirect URI, so a
  // refusal never reaches an address that is not the app's (RFC 6749 section 4.1.2.1).
  if (Find(fields, "client_id").value_or("") != settings_.clientId) {
    return Html(400, RefusalPage("This app is not registered with the account service."));
  }
  if (Find(fields, "redirect_uri").value_or("") != RedirectUri()) {
    return Html(400, RefusalPage("The redirect address is not the one registered for this app."));
  }
  const std::string state = Find(fields, "state").value_or("");
  // Sends the error to the confirmed redirect URI and returns `state` if there was one, so the app
  // can match the answer to its request. With state "xyz" the query holds error, error_description
  // and state=xyz.
  auto refuse = [&](const std::string& error, const std::string& description) {
    FormFields answer{{"error", error}, {"error_description", description}};
    if (!state.empty()) answer.emplace_back("state", state);
    log_.Info("account: authorisation refused: " + error);
    return Redirect(RedirectUri() + "?" + EncodeForm(answer));
  };
  if (Find(fields, "response_type").value_or("") != "code") {
    return refuse("unsupported_response_type", "Only the code response type is offered.");
  }
  if (state.empty()) return refuse("invalid_request", "The state parameter is required.");
  if (Find(fields, "code_challenge_method").value_or("") != "S256") {
    return refuse("invalid_request", "A code challenge with the S256 method is required.");
  }
  const std::string challenge = Find(fields, "code_challenge").value_or("");
  if (!IsPkceText(challenge)) {
    return refuse("invalid_request", "The code challenge is missing or malformed.");
  }

  const std::string authorizePath = settings_.ssoPath + "authorize";
  // The link that opens the page uses `prompt`, the form it posts uses `mode`. Any value but
  // "register", or none, means signing in.
  const std::string mode = Find(fields, posted ? "mode" : "prompt").value_or("");
  const AccountMode accountMode = mode == "register" ? AccountMode::Register : AccountMode::SignIn;
  // The answer to the form redirects to the app's scheme.
  const std::string scheme = RedirectUri().substr(0, RedirectUri().find(':') + 1);
  // A rejected entry is answered with the form again and status 200, with the same OAuth fields
  // and mode, so the user can retry without restarting at the app.
  auto page = [&](const std::string& email, const std::string& error) {
    return Html(200, SignInPage(authorizePath, OAuthMembers(fields), accountMode, email, error),
                scheme);
  };
  if (!posted) return page("", "");

  const std::string email = Find(fields, "email").value_or("");
  const std::string password = Find(fields, "password").value_or("");
  std::optional<Member> member;
  if (accountMode == AccountMode::Register) {
    if (!PlausibleEmail(email)) {
      return page(email, "Please enter a valid e-mail address.");
    }
    // Both bounds are inclusive: sizes 8 and 1024 pass, 7 and 1025 do not.
    if (password.size() < kMinPassword || password.size() > kMaxPassword) {
      return page(email, "The password needs 8 to 1024 characters.");
    }
    // The store decides whether the address is taken and reports it by throwing, so no separate
    // lookup is needed first.
    try {
      member = members_.Create(email, password);
      log_.Info("account: created member " + std::to_string(member->id));
    } catch (const MemberExists&) {
      return page(email, "An account with this e-mail address exists: please sign in.");
    }
  } else {
    // An overlong password leaves `member` empty and so gets the same answer as a failed match.
    // That answer does not say whether the address or the password was wrong.
    if (password.size() <= kMaxPassword) member = members_.Authenticate(email, password);
    if (!member) {
      log_.Info("account: a sign-in failed");
      return page(email, "The e-mail address or the password is not right.");
    }
  }

  const std::string code = NewSecret();
  // The challenge, client and redirect URI are kept with the code because the token request must
  // match all three. The expiry is stored as a point in time, so a later check needs only the
  // clock.
  codes_[Digest(code)] = {member->id, settings_.clientId, RedirectUri(), challenge,
                          clock_.Now() + settings_.codeLifetime};
  log_.Info("account: member " + std::to_string(member->id) +
            " signed in; an authorization code was issued");
  return Redirect(RedirectUri() + "?" + EncodeForm({{"code", code}, {"state", state}}));
}

// Checks what both grants share, then passes the form on. The client is checked here against the
// settings, and in each grant against the client that the code or token was issued to.
ServerResponse AccountService::Token(const ServerRequest& request) {
  const std::string& path = request.path;
  if (request.method != "POST") {
    ServerResponse response =
        ErrorDocument(405, path, "invalid_request", "The token endpoint takes POST only.");
    // HTTP requires a 405 answer to name the allowed methods.
    response.headers.emplace_back("Allow", "POST");
    return response;
  }
  if (!IsForm(request)) {
    return ErrorDocument(400, path, "invalid_request",
                         "The token request must be application/x-www-form-urlencoded.");
  }
  const FormFields form = ParseForm(request.body);
  if (HasRepeatedName(form)) {
    return ErrorDocument(400, path, "invalid_request", "A parameter is repeated.");
  }
  const auto grantType = Find(form, "grant_type");
  if (!grantType) return ErrorDocument(400, path, "invalid_request", "grant_type is missing.");
  // A grant type that is absent is a malformed request, an unknown one has its own error code.
  // Past this test the value is one of two fixed words, so it can be logged as it came.
  if (*grantType != "authorization_code" && *grantType != "refresh_token") {
    return ErrorDocument(400, path, "unsupported_grant_type",
                         "Only authorization_code and refresh_token grants are offered.");
  }
  if (Find(form, "client_id").value_or("") != settings_.clientId) {
    return ErrorDocument(401, path, "invalid_client", "The client is not registered.");
  }
  ServerResponse response = *grantType == "authorization_code" ? AuthorizationCodeGrant(form, path)
                                                               : RefreshTokenGrant(form, path);
  log_.Info("account: " + *grantType + " grant " +
            (response.status == 200 ? std::string("answered with an access token")
                                    : "refused (" + std::to_string(response.status) + ")"));
  return response;
}

ServerResponse AccountService::AuthorizationCodeGrant(const FormFields& form,
                                                      const std::string& path) {
  auto refuse = [&](const std::string& error, const std::string& message) {
    return ErrorDocument(400, path, error, message);
  };
  const auto code = Find(form, "code");
  const auto redirectUri = Find(form, "redirect_uri");
  if (!code || !redirectUri)
    return refuse("invalid_request", "code and redirect_uri are required.");
  const auto found = codes_.find(Digest(*code));
  if (found == codes_.end()) {
    return refuse("invalid_grant", "The authorization code is unknown or was used already.");
  }
  // A copy, because the erase below destroys the map entry while its fields are still needed. As
  // the code is gone before the checks, a wrong verifier also uses it up and the user has to sign
  // in again.
  const Code issued = found->second;
  codes_.erase(found);  // single use, whatever the outcome
  // The moment of expiry already counts as expired: a code issued at second 100 with a lifetime of
  // 60 works at 159 and is refused at 160.
  if (clock_.Now() >= issued.expires) {
    return refuse("invalid_grant", "The authorization code has expired.");
  }
  if (issued.clientId != Find(form, "client_id").value_or("") ||
      issued.redirectUri != *redirectUri) {
    return refuse("invalid_grant",
                  "The authorization code was issued to another client or "
                  "redirect URI.");
  }
  const std::string verifier = Find(form, "code_verifier").value_or("");
  // Shows that the caller is the one who began the sign-in: only it knows the text whose hash was
  // sent as the challenge. The format test comes first and refuses an absent verifier, which
  // arrives here as an empty text.
  if (!IsPkceText(verifier) || !SameText(Base64Url(Sha256(verifier)), issued.challenge)) {
    return refuse("invalid_grant", "The code verifier does not match the code challenge.");
  }
  // Looked up afresh, since the code holds only the id and the member may have gone since it was
  // issued.
  const auto member = members_.ById(issued.memberId);
  if (!member) return refuse("invalid_grant", "The member no longer exists.");

  const std::string refresh = NewSecret();
  members_.AddRefreshToken(refresh, member->id, issued.clientId);
  // The refresh token is called `refresh_token` here but `refresh` in the answer of
  // RefreshTokenGrant, so a client that uses both grants must read both names.
  const ordered_json document = {
      {"access_token", AccessToken(*member, issued.clientId)},
      {"token_type", "Bearer"},
      {"expires_in", settings_.accessTokenLifetime.count()},
      {"refresh_token", refresh},
      {"scope", "openid offline_access"},
      {"account_id", member->accountId},
  };
  return {.status = 200,
          .contentType = kJson,
          .body = document.dump(),
          .headers = {{"Cache-Control", "no-store"}, {"Pragma", "no-cache"}}};
}

ServerResponse AccountService::RefreshTokenGrant(const FormFields& form, const std::string& path) {
  auto refuse = [&](const std::string& error, const std::string& message) {
    return ErrorDocument(400, path, error, message);
  };
  const auto token = Find(form, "refresh_token");
  // An empty token counts as absent, and the store is not asked.
  if (!token || token->empty()) return refuse("invalid_request", "refresh_token is required.");
  const auto grant = members_.FindRefreshToken(*token);
  if (!grant) return refuse("invalid_grant", "The refresh token is unknown or was revoked.");
  // Can differ although Token has checked the client already: a token stored before the `clientId`
  // setting changed still carries the old one.
  if (grant->clientId != Find(form, "client_id").value_or("")) {
    return refuse("invalid_grant", "The refresh token was issued to another client.");
  }
  const auto member = members_.ById(grant->memberId);
  if (!member) return refuse("invalid_grant", "The member no longer exists.");
  // The token is not rotated: the companion app keeps using the one it holds.
  const ordered_json document = {
      {"access_token", AccessToken(*member, grant->clientId)},
      {"refresh", *token},
      {"expires_in", settings_.accessTokenLifetime.count()},
      {"token_type", "Bearer"},
      {"scope", "openid offline_access"},
      {"country", "GB"},
      {"account_id", member->accountId},
      {"profile_id", member->accountId + "-p1"},
  };
  return {.status = 200,
          .contentType = kJson,
          .body = document.dump(),
          .headers = {{"Cache-Control", "no-store"}, {"Pragma", "no-cache"}}};
}

std::string AccountService::AccessToken(const Member& member, const std::string& clientId) {
  // One reading of the clock serves both `iat` and `exp`, so they differ by exactly the lifetime:
  // at 1000 with 3600 seconds, `exp` is 4600.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
  // The double braces under `scopes` matter: a braced list becomes an object only if each element
  // is a pair that starts with a string, otherwise an array. The random `jti` keeps two tokens
  // apart even if they are signed for the same member in the same second.
  const ordered_json claims = {
      {"anonymous_id", Base64Url(RandomBytes(12))},
      {"client_id", clientId},
      {"client_tag", "quillfen"},
      {"country", "GB"},
      {"kav_user_id", member.kavId},
      {"exp", now + settings_.accessTokenLifetime.count()},
      {"iat", now},
      {"jti", Base64Url(RandomBytes(16))},
      {"maturity", "adult"},
      {"oauth_scope", "openid offline_access"},
      {"scopes", {{"qx", {{"acc_id", member.kavId}, {"ext_id", member.accountId}}}}},
      {"status", "active"},
      {"sub", member.accountId},
      {"tnt", "ostravel"},
  };
  return signer_.Sign(claims);
}

// Only records the request: neither the member nor any token is touched. The address is not looked
// up here, so the answer is the same whether or not it has an account.
ServerResponse AccountService::Deletion(const ServerRequest& request) {
  if (request.method == "GET") return Html(200, DeletionPage(settings_.deletionPath, ""));
  if (request.method != "POST" || !IsForm(request)) {
    return Html(400, RefusalPage("The deletion form was not sent as a form."));
  }
  const FormFields form = ParseForm(request.body);
  const std::string email = Find(form, "email").value_or("");
  if (!PlausibleEmail(email)) {
    return Html(200, DeletionPage(settings_.deletionPath, "Please enter a valid e-mail address."));
  }
  // Cut here as well, because a request need not come from the page and its `maxlength`. An absent
  // reason is recorded as empty.
  members_.RecordDeletionRequest(email, Find(form, "reason").value_or("").substr(0, 1000));
  log_.Info("account: an account-deletion request was recorded");
  return Html(200, DeletionPage(settings_.deletionPath,
                                "Your request is recorded. We will delete the account within 30 "
                                "days and write to you when it is done."));
}

// For callers outside a request. It takes the lock itself, so a handler, which already runs under
// it, must use the Locked form instead.
int AccountService::RevokeDevelopmentRefreshTokens() {
  const std::lock_guard lock(mutex_);
  return RevokeDevelopmentRefreshTokensLocked();
}

// `mutex_` must be held by the caller. Access tokens already signed are not affected, and the
// companion's token file is left alone, so the app's next refresh with that token gets
// "invalid_grant" until a new start hands out another.
int AccountService::RevokeDevelopmentRefreshTokensLocked() {
  const int revoked = members_.RevokeRefreshTokens(developmentMember_.id);
  log_.Info("account: revoked " + std::to_string(revoked) +
            " refresh tokens of the development member");
  return revoked;
}

// Runs inside Logged, hence the Locked call. The answer gives the count, such as {"revoked":2}.
ServerResponse AccountService::Revoke() {
  const int revoked = RevokeDevelopmentRefreshTokensLocked();
  return {.status = 200, .contentType = kJson, .body = ordered_json{{"revoked", revoked}}.dump()};
}

}  // namespace quillfen::devservices
