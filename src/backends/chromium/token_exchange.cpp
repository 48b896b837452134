#include "backends/chromium/token_exchange.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "backends/chromium/url_encoding.h"

namespace quillfen::backends {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
constexpr std::size_t kMaxMessageBytes = 300;

struct Transfer {
  std::string body;
  const std::atomic<bool>* cancelled = nullptr;
};

std::size_t OnData(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer.body.size() + bytes > kMaxBodyBytes) return 0;
  transfer.body.append(data, bytes);
  return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

OAuthFlowOutcome Failure(std::int64_t code, std::string message) {
  OAuthFlowOutcome outcome;
  outcome.errorCode = code;
  outcome.errorMessage = std::move(message);
  return outcome;
}

std::string TextMember(const json& document, const char* name) {
  const auto it = document.find(name);
  if (it == document.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::int64_t IntegerMember(const json& document, const char* name) {
  const auto it = document.find(name);
  if (it == document.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number()) return static_cast<std::int64_t>(it->get<double>());
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

OAuthFlowOutcome ParseTokenResponse(long status, std::string_view body) {
  const json document = json::parse(body, nullptr, false);
  const bool isObject = !document.is_discarded() && document.is_object();
  if (status < 200 || status > 299) {
    std::string message;
    if (isObject) {
      message = TextMember(document, "error_description");
      if (message.empty()) message = TextMember(document, "error");
      if (message.empty()) message = TextMember(document, "message");
    }
    if (message.empty()) message = std::string(body.substr(0, kMaxMessageBytes));
    if (message.empty()) message = "The token endpoint answered " + std::to_string(status);
    return Failure(status, std::move(message));
  }
  if (!isObject) return Failure(kOAuthFlowFailed, "The token response is not a JSON object");
  OAuthToken token;
  token.accessToken = TextMember(document, "access_token");
  if (token.accessToken.empty())
    return Failure(kOAuthFlowFailed, "The token response has no access token");
  token.tokenType = TextMember(document, "token_type");
  token.scope = TextMember(document, "scope");
  token.refreshToken = TextMember(document, "refresh_token");
  token.expiresIn = IntegerMember(document, "expires_in");
  token.idToken = TextMember(document, "id_token");
  OAuthFlowOutcome outcome;
  outcome.token = std::move(token);
  return outcome;
}

OAuthFlowOutcome ExchangeAuthorizationCode(const TokenRequest& request,
                                           const std::atomic<bool>& cancelled) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Failure(kOAuthFlowFailed, "The token request could not be created");

  QueryMembers form{{"grant_type", "authorization_code"},
                    {"code", request.code},
                    {"redirect_uri", request.redirectUri},
                    {"client_id", request.clientId}};
  if (!request.codeVerifier.empty()) form.emplace_back("code_verifier", request.codeVerifier);
  const std::string body = EncodeQuery(form);

  Transfer transfer;
  transfer.cancelled = &cancelled;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                      &curl_slist_free_all);
  headers.reset(curl_slist_append(headers.release(), "Accept: application/json"));
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.tokenEndpoint.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeoutSeconds);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The code and verifier must only reach the endpoint that was configured.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode result = curl_easy_perform(h);
  if (cancelled.load()) return Failure(kOAuthUserCancelled, "User cancelled");
  if (result != CURLE_OK) {
    return Failure(kOAuthFlowFailed,
                   std::string("The token request failed: ") + curl_easy_strerror(result));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return ParseTokenResponse(status, transfer.body);
}

}  // namespace quillfen::backends
