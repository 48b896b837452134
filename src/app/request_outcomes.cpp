// The controller's handling of finished requests and of the web view's sign-in errors.

#include <optional>

#include "account/refresh_token_response.h"
#include "app/controller.h"
#include "app/demo_helpers.h"
#include "platform/json_record.h"
#include "platform/log.h"

namespace quillfen {

void Controller::OnServiceCallStarted() { DisplayBusySignal(); }

// Splits on Success alone: each other result, InProgress included, takes the error path.
void Controller::OnServiceCallComplete(EventIds eventId, const HttpRequest& request) {
  if (request.result() == HttpResult::Success) {
    ProcessSuccessResponse(eventId, request);
  } else {
    ProcessErrorResponse(eventId, request);
  }
}

void Controller::ProcessSuccessResponse(EventIds eventId, const HttpRequest& request) {
  // Only the silent sign-in's answer is read here; other successful requests end at this line.
  if (eventId != EventIds::GetRefreshBenefits) return;
  // The try covers reading and caching the answer but not ProceedToGame, so a failing scene load
  // is not reported as an unusable token response.
  try {
    const std::optional<RefreshTokenResponse> response =
        ReadJsonRecord<RefreshTokenResponse>(request.text());
    if (!response) throw FormatError("The token response is empty.");
    log_.Info("[SilentLogin] Silent Login received. Account Id = '" +
              LogValue(response->account_id.value_or("")) + "'");
    CacheLoginResponse<JwtRefreshPayload>(response->access_token.value_or(""));
  } catch (const std::exception&) {
    // The message may quote a piece of the token or the body, so none of it is logged.
    ReportUnusableResponse(request.responseCode());
    return;
  }
  ProceedToGame();
}

// The request itself succeeded, so the code reported as the error id can be a plain 200.
void Controller::ReportUnusableResponse(std::int64_t responseCode) {
  log_.Error("[SilentLogin] The token endpoint's answer could not be used; no session is stored.");
  HideBusySignal();
  ReportFailure(responseCode);
}

void Controller::ProcessErrorResponse(EventIds eventId, const HttpRequest& request) {
  ProcessError(eventId, request);
}

// The name is read at the moment of the failure. If a token's account id was read and a later step
// of caching failed, that id is reported although nothing was stored; "NA" stands for no map or no
// entry, while an empty entry is sent as empty text.
void Controller::ReportFailure(std::int64_t responseCode) {
  SegmentAPI& analytics = Analytics();
  const std::string name = userData && userData->contains(DataKeys::AccountId)
                               ? userData->at(DataKeys::AccountId)
                               : "NA";
  analytics.Screen(Actions::Error);
  JsonObject properties;
  properties.Add(Key(MetaDataKeyNames::UserName), name);
  properties.Add(Key(MetaDataKeyNames::GameName), DemoHelpers::ProductName.value_or(""));
  properties.Add(Key(MetaDataKeyNames::ErrorId), responseCode);
  analytics.Track(Actions::ApplicationErrored, properties);
}

void Controller::ProcessError(EventIds eventId, const HttpRequest& request) {
  const std::int64_t responseCode = request.responseCode();
  const std::string& responseJson = request.text();
  const std::string& error = request.error();
  // Done before the result is looked at, so the screen accepts input again and analytics hears of
  // the failure even in the cases below that show nothing.
  HideBusySignal();
  ReportFailure(responseCode);
  // With no default, a compiler can warn when a new HttpResult value has no case here.
  switch (request.result()) {
    case HttpResult::InProgress:
      ProcessInProgressResponse(eventId, responseCode, responseJson, error);
      log_.Info("Request still in progress - display timeout error?");
      break;
    case HttpResult::ConnectionError:
      ProcessConnectionError(eventId, responseCode, error);
      break;
    case HttpResult::ProtocolError:
      ProcessProtocolError(eventId, responseCode, responseJson, error);
      break;
    case HttpResult::DataProcessingError:
      ProcessDataProcError(eventId, responseCode, responseJson, error);
      break;
    case HttpResult::Success:
      break;
  }
}

// Reaches no screen; the failure has already been reported by ProcessError, which also ended the
// busy signal.
void Controller::ProcessInProgressResponse(EventIds, std::int64_t, const std::string&,
                                           const std::string&) {
  log_.Info("Process In progress response.");
}

// Without an answer there is no error document to parse, so the screen gets the transport's own
// error text.
void Controller::ProcessConnectionError(EventIds eventId, std::int64_t responseCode,
                                        const std::string& error) {
  CurrentViewComponent().PopulateWithConnectionError(eventId, responseCode, error);
}

// The transport's error text stays unnamed because the screen shows the message parsed from the
// service's body instead.
void Controller::ProcessProtocolError(EventIds eventId, std::int64_t responseCode,
                                      const std::string& responseJson, const std::string&) {
  const ErrorResponse document =
      ErrorResponse::ParseResponseForErrorInfo(responseCode, responseJson);
  // A rejected silent sign-in shows nothing: the member simply signs in on the login screen.
  if (eventId == EventIds::GetRefreshBenefits) return;
  CurrentViewComponent().PopulateWithError(eventId, responseCode, document);
}

void Controller::ProcessDataProcError(EventIds, std::int64_t, const std::string&,
                                      const std::string&) {
  log_.Info("Process data processing error.");
}

// There is no HttpRequest behind a sign-in error from the web view, so the document is built by
// hand: code 403 becomes the text "403" beside the given message. It is tracked as LoginFailed
// with that message as the reason, and does not pass through ReportFailure.
void Controller::OAuth2LoginError(std::int64_t errorCode, const std::string& errorMessage) {
  ErrorResponse document;
  document.code = std::to_string(errorCode);
  document.message = errorMessage;
  CurrentViewComponent().PopulateWithError(EventIds::Login, errorCode, document);
  JsonObject properties;
  properties.Add(Key(MetaDataKeyNames::FailureReason), errorMessage);
  Analytics().Track(Actions::LoginFailed, properties);
}

}  // namespace quillfen
