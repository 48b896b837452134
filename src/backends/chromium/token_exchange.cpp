#include "backends/chromium/token_exchange.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "backends/chromium/url_encoding.h"

namespace quillfen::backends {
namespace {

using nlohmann::json;

// A token response is a few KB; anything far larger is not one.
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
constexpr std::size_t kMaxMessageBytes = 300;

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

// A member as a whole number: an integer, a number cut to its whole part, or a string of
// digits; 0 when it is none of them or lies outside the range of std::int64_t.
std::int64_t IntegerMember(const json& document, const char* name) {
  const auto it = document.find(name);
  if (it == document.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return std::in_range<std::int64_t>(value) ? static_cast<std::int64_t>(value) : 0;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number()) {
    // 2^63 is exact as a double; every double in (-2^63 - 1, 2^63) has a whole part in range.
    constexpr double kLimit = 9223372036854775808.0;
    const double value = it->get<double>();
    return value > -kLimit && value < kLimit ? static_cast<std::int64_t>(value) : 0;
  }
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

HttpRequestSpec GrantRequest(const TokenRequest& request) {
  QueryMembers form{{"grant_type", "authorization_code"},
                    {"code", request.code},
                    {"redirect_uri", request.redirectUri},
                    {"client_id", request.clientId}};
  if (!request.codeVerifier.empty()) form.emplace_back("code_verifier", request.codeVerifier);
  HttpRequestSpec spec;
  spec.method = "POST";
  spec.url = request.tokenEndpoint;
  spec.body = EncodeQuery(form);
  spec.contentType = "application/x-www-form-urlencoded";
  spec.headers = {{"Accept", "application/json"}};
  spec.timeoutSeconds = request.timeoutSeconds;
  return spec;
}

}  // namespace

OAuthFlowOutcome ParseTokenResponse(std::int64_t status, std::string_view body) {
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

TokenExchange::TokenExchange(HttpRequestFacility& http, const TokenRequest& request)
    : request_(http.Send(GrantRequest(request))) {}

std::optional<OAuthFlowOutcome> TokenExchange::Poll() const {
  switch (request_->result()) {
    case HttpResult::InProgress:
      return std::nullopt;
    case HttpResult::ConnectionError:
      return Failure(kOAuthFlowFailed, "The token request failed: " + request_->error());
    case HttpResult::DataProcessingError:
      return Failure(kOAuthFlowFailed,
                     "The token response could not be read: " + request_->error());
    case HttpResult::Success:
    case HttpResult::ProtocolError:
      break;
  }
  if (request_->text().size() > kMaxBodyBytes) {
    return Failure(kOAuthFlowFailed,
                   "The token response is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
  }
  return ParseTokenResponse(request_->responseCode(), request_->text());
}

}  // namespace quillfen::backends
