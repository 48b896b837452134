#pragma once
// The game scene: the game host with its local server on one object, and the
// full-screen web view that shows the game.

#include "config/scene_names.h"
#include "engine/engine.h"
#include "scenes/scene_services.h"

namespace quillfen {

void BuildGameScene(Engine& engine, SceneServices& services);

}  // namespace quillfen
