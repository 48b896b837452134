#pragma once
// What the flow controller does to the screen it shows: lock it while a request is busy and
// fill its error line. Every screen's View component is one; the controller reaches the
// current screen through this, so the flow does not build on the screens that build on it.
//   currentView->GetComponent<ControlledView>()->ToggleUI(false);

#include <cstdint>
#include <string>

#include "account/error_response.h"
#include "account/event_ids.h"
#include "engine/component.h"

namespace quillfen {

class ControlledView : public Component {
 public:
  // Shows "{code}: {message}" with the document's message.
  virtual void PopulateWithError(EventIds eventId, std::int64_t responseCode,
                                 const ErrorResponse& errorResponse) = 0;
  // Shows "{code}: {error}" and writes it to the log.
  virtual void PopulateWithConnectionError(EventIds eventId, std::int64_t responseCode,
                                           const std::string& error) = 0;
  // Makes the screen accept (true) or refuse (false) input.
  virtual void ToggleUI(bool isEnabled) = 0;
};

}  // namespace quillfen
