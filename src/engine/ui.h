#pragma once
// Headless UI elements: the model that screens write and that the desktop host
// presents and tests read.
//   obj.AddComponent<Text>().text = "Loading";
//   button.onClick.push_back(Handler<>::Bind(this, &LoginView::OnLoginPressed));

#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/handler.h"
#include "engine/scene_object.h"

namespace quillfen {

struct Vector2 {
  float x = 0, y = 0;
  bool operator==(const Vector2&) const = default;
};

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  bool operator==(const Color&) const = default;
};

class Text : public Component {
 public:
  std::string text;
  Color color;
};

class Image : public Component {
 public:
  std::string sprite;
  Color color;
  bool enabled = true;
};

// Whether the controls of a subtree take input. Nested groups combine: a control
// is interactable only when every group above it is.
class InteractivityGroup : public Component {
 public:
  bool interactable = true;
  float alpha = 1;
};

// True when no InteractivityGroup on the object or its ancestors is switched off.
bool IsInteractableInHierarchy(const SceneObject& object);

class LayoutRect : public Component {
 public:
  Vector3 localPosition;  // relative to the parent's rectangle

  Vector2 size() const { return size_; }
  // Tells every component of this object when the size really changes.
  void SetSize(Vector2 size);

 private:
  Vector2 size_;
};

// Scales a canvas from a reference resolution, blending between matching the
// width (weight 0) and the height (weight 1).
class CanvasScaler : public Component {
 public:
  Vector2 referenceResolution{800, 600};
  float matchWidthOrHeight = 0;
};

class Button : public Component {
 public:
  std::vector<Handler<>> onClick;
  bool interactable = true;

  // What a tap does: the handlers run in order, each guarded like any control
  // handler, when the button and its groups are interactable and its object active.
  // Returns whether the tap was taken.
  bool Click();
};

}  // namespace quillfen
