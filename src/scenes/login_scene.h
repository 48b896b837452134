#pragma once
// The login scene, build index 0: the configuration, the two surviving singletons, and a
// canvas holding the orientation layouts and the flow controller with its two screens, the
// busy indicator and the settings menu.
//   engine.RegisterScene(kLoginSceneName, [&](Engine& e) { BuildLoginScene(e, services); });

#include "engine/engine.h"
#include "scenes/scene_services.h"

namespace quillfen {

inline constexpr const char* kLoginSceneName = "Login";

void BuildLoginScene(Engine& engine, SceneServices& services);

// The screen's new size reaches the canvas rectangle, and through its size change the
// orientation switcher. Does nothing while the login scene is not loaded.
void ResizeLoginCanvas(Engine& engine, int width, int height);

}  // namespace quillfen
