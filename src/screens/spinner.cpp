/*
 * Turns its object by speed times elapsed seconds, so frame rate does not change the speed.
 */
#include "screens/spinner.h"

#include "engine/scene_object.h"

namespace quillfen {

void Spinner::OnFrame(double deltaSeconds) {
  object().eulerAngles.z += anglePerSecond * static_cast<float>(deltaSeconds);
}

}  // namespace quillfen
