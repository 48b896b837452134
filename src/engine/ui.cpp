/*
 * Decides whether a tap reaches a button's handlers, checking the interactivity groups from its
 * object up to the root, and passes layout size changes on to the engine.
 */
#include "engine/ui.h"

#include "engine/engine.h"

namespace quillfen {

bool IsInteractableInHierarchy(const SceneObject& object) {
  for (const SceneObject* o = &object; o; o = o->parent()) {
    if (auto* group = o->GetComponent<InteractivityGroup>(); group && !group->interactable) {
      return false;
    }
  }
  return true;
}

void LayoutRect::SetSize(Vector2 size) {
  if (size == size_) return;
  size_ = size;
  // Before creation the size is only stored; nobody is told.
  if (IsCreated()) engine().NotifyLayoutSizeChanged(object());
}

bool Button::Click() {
  if (!IsCreated() || !interactable || !object().IsActiveInHierarchy() ||
      !IsInteractableInHierarchy(object())) {
    return false;
  }
  const auto handlers = onClick;  // a handler may change the list
  for (const auto& handler : handlers) {
    engine().RunHandler([&] { handler(); });
  }
  return true;
}

}  // namespace quillfen
