#pragma once
// The login scene, build index 0: the configuration, the two surviving singletons, and a
// canvas holding the orientation layouts and the flow controller with its two screens, the
// busy indicator and the settings menu. The canvas takes the screen's size, and follows it
// from frame to frame, so a resize or rotation reaches the orientation switcher.
//   engine.RegisterScene(kLoginSceneName, [&](Engine& e) { BuildLoginScene(e, services); });

#include "config/scene_names.h"
#include "engine/engine.h"
#include "scenes/scene_services.h"

namespace quillfen {

void BuildLoginScene(Engine& engine, SceneServices& services);

}  // namespace quillfen
