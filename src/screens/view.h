#pragma once
// The base of every screen of the login scene: its identity, its controller (the parent
// object's), one error line that request failures fill in, the switch that locks the screen
// while a request is busy, and the terms and privacy links.
//   view.PopulateWithError(EventIds::Login, 401, errorResponse);   // "401: message"

#include <cstdint>
#include <string>

#include "account/error_response.h"
#include "account/event_ids.h"
#include "app/controlled_view.h"
#include "config/view_ids.h"
#include "engine/component.h"
#include "engine/ui.h"
#include "platform/app_info.h"
#include "platform/log.h"

namespace quillfen {

class Controller;
class SegmentAPI;

class View : public ControlledView {
 public:
  View(UrlOpener& browser, Log& log) : browser_(browser), log_(log) {}

  Text* errorText = nullptr;  // set in the scene; may be left unset
  Controller* controller = nullptr;
  ViewIds viewId = ViewIds::Loading;

  // Configuration values: the service's legal pages.
  std::string tosUrl;
  std::string privacyPolicyUrl;

  ViewIds ViewId() const { return viewId; }

  // Each shows "{code}: {message}"; the request tag does not change what is shown.
  void PopulateWithError(EventIds eventId, std::int64_t responseCode,
                         const ErrorResponse& errorResponse) override;
  virtual void PopulateWithError(EventIds eventId, std::int64_t responseCode,
                                 const std::string& errorMessage);
  // Also writes the line to the log at error level.
  void PopulateWithConnectionError(EventIds eventId, std::int64_t responseCode,
                                   const std::string& error) override;
  // Switches input for the whole screen through its first interactivity group, if any.
  void ToggleUI(bool isEnabled) override;

  // Control handlers.
  void OnTosClicked();
  void OnPrivacyPolicyClicked();

 protected:
  // Finds the controller on the parent object; concrete screens then set their id.
  void OnCreated() override;
  Log& log() const { return log_; }
  // Each throws std::logic_error when the scene lacks it, which the frame loop logs.
  Controller& Owner() const;
  static SegmentAPI& Analytics();

 private:
  void ShowError(std::int64_t responseCode, const std::string& message);

  UrlOpener& browser_;
  Log& log_;
};

// "{0}: {1}" with the code in decimal.
std::string ErrorLine(std::int64_t responseCode, const std::string& message);

}  // namespace quillfen
