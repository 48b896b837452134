/*
 * Reports request failures on one optional text line and connects a screen to its controller. Both
 * PopulateWithError overloads end in ShowError, while a connection error fills the line itself and
 * is logged too. OnCreated looks the controller up once, so Owner can succeed only after that has
 * run or the field has been set.
 */
#include "screens/view.h"

#include <stdexcept>

#include "analytics/segment_api.h"
#include "app/controller.h"
#include "engine/scene_object.h"

namespace quillfen {

std::string ErrorLine(std::int64_t responseCode, const std::string& message) {
  return std::to_string(responseCode) + ": " + message;
}

void View::OnCreated() {
  SceneObject* parent = object().parent();
  // A missing parent or controller is stored as null; it becomes an exception only when Owner is
  // called.
  controller = parent != nullptr ? parent->GetComponent<Controller>() : nullptr;
}

Controller& View::Owner() const {
  if (controller == nullptr) throw std::logic_error("A screen has no controller on its parent");
  return *controller;
}

SegmentAPI& View::Analytics() {
  SegmentAPI* analytics = SegmentAPI::Instance();
  if (analytics == nullptr) throw std::logic_error("The analytics facade is missing");
  return *analytics;
}

void View::PopulateWithError(EventIds, std::int64_t responseCode,
                             const ErrorResponse& errorResponse) {
  // An absent message becomes an empty string, so code 401 shows as "401: " with nothing after the
  // blank.
  ShowError(responseCode, errorResponse.message.value_or(""));
}

void View::PopulateWithError(EventIds, std::int64_t responseCode, const std::string& errorMessage) {
  ShowError(responseCode, errorMessage);
}

void View::ShowError(std::int64_t responseCode, const std::string& message) {
  if (errorText == nullptr) return;
  errorText->object().SetActive(true);
  errorText->text = ErrorLine(responseCode, message);
}

void View::PopulateWithConnectionError(EventIds, std::int64_t responseCode,
                                       const std::string& error) {
  const std::string line = ErrorLine(responseCode, error);
  // Every screen that can be current while a request runs has an error line; without one
  // the failure still reaches the log.
  if (errorText != nullptr) {
    errorText->object().SetActive(true);
    errorText->text = line;
  }
  // Built again instead of reusing the screen's line, because the screen shows the error text at
  // full length.
  log_.Error(ErrorLine(responseCode, LogValue(error)));  // the transport's text, cut
}

void View::ToggleUI(bool isEnabled) {
  if (auto* group = object().GetComponentInChildren<InteractivityGroup>()) {
    group->interactable = isEnabled;
  }
}

void View::OnTosClicked() { browser_.OpenURL(tosUrl); }

void View::OnPrivacyPolicyClicked() { browser_.OpenURL(privacyPolicyUrl); }

}  // namespace quillfen
