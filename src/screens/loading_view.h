#pragma once
// The loading and splash screen: reports the app's opening when it starts and hides its
// caption once an error is shown on it.

#include "engine/ui.h"
#include "screens/view.h"

namespace quillfen {

class LoadingView : public View {
 public:
  using View::View;

  Text* loadingText = nullptr;  // the caption; set in the scene

  using View::PopulateWithError;
  // The caption goes even when the screen has no error line.
  void PopulateWithError(EventIds eventId, std::int64_t responseCode,
                         const ErrorResponse& errorResponse) override;

 protected:
  void OnCreated() override;
  void OnStarted() override;
};

}  // namespace quillfen
