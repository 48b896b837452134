/*
 * Shows one of the canvas's child layouts according to the rectangle's shape and sets the scaler
 * to match. OnCreated looks up the parts and evaluates once; after that each size change runs
 * SetOrientation again, which measures and leaves the final choice to ToggleView.
 */
#include "screens/orientation_switcher.h"

#include <algorithm>

namespace quillfen {

namespace {

// Takes the pointer by reference so it can fill it in, and leaves one that is already set alone.
void FillFromChild(SceneObject*& reference, const SceneObject& parent, const char* name) {
  if (reference == nullptr) reference = parent.FindChild(name);
}

void Show(SceneObject* layout, bool shown) {
  if (layout != nullptr) layout->SetActive(shown);
}

}  // namespace

void OrientationSwitcher::OnCreated() {
  rectTransform = object().GetComponent<LayoutRect>();
  canvasScalar = object().GetComponent<CanvasScaler>();
  SetupComponents();
  if (landscape == nullptr || portrait == nullptr) {
    log_.Error("Landscape or Portrait view missing in OrientationSwitcher");
    object().SetActive(false);
    return;
  }
  SetOrientation();
}

void OrientationSwitcher::SetupComponents() {
  if (rectTransform == nullptr) rectTransform = object().GetComponent<LayoutRect>();
  if (canvasScalar == nullptr) canvasScalar = object().GetComponent<CanvasScaler>();
  FillFromChild(landscape, object(), "Landscape");
  FillFromChild(portrait, object(), "Portrait");
  FillFromChild(landscapeTablet, object(), "LandscapeTablet");
  FillFromChild(portraitTablet, object(), "PortraitTablet");
}

void OrientationSwitcher::SetOrientation() {
  // Covers a size change that arrives before the layouts are found, or after OnCreated gave up for
  // lack of one.
  if (portrait == nullptr || landscape == nullptr) return;
  SetupComponents();
  const Vector2 size = rectTransform != nullptr ? rectTransform->size() : Vector2{};
  const float w = size.x;
  const float h = size.y;
  const bool vertical = h > w;  // a square counts as landscape
  Show(landscape, !vertical);
  Show(portrait, vertical);
  if (canvasScalar != nullptr) {
    canvasScalar->referenceResolution = vertical ? portraitRR : landscapeRR;
    canvasScalar->matchWidthOrHeight = vertical ? 0.8f : 0.2f;
  }
  // 0 / 0 is not a number, which is not below the cut-off: a phone.
  const float ratio = std::max(w, h) / std::min(w, h);
  // 2048 by 1536 gives 1.33, a tablet; 1920 by 1080 gives 1.78, a phone; exactly 1.5 is still a
  // phone. If only one side is zero the ratio is infinite, also a phone.
  const bool tablet = ratio < TABLETRATIOCUTOFF;
  ToggleView(vertical, tablet);
}

// Without tablet layouts a tablet shape falls through to the phone layouts, so 2048 by 1536 then
// shows "Landscape". The landscape tablet layout alone decides this, which is why the two tablet
// layouts have to come as a pair.
void OrientationSwitcher::ToggleView(bool verticalOrientation, bool tablet) {
  if (tablet && landscapeTablet != nullptr) {
    Show(landscapeTablet, !verticalOrientation);
    Show(portraitTablet, verticalOrientation);
    Show(landscape, false);
    Show(portrait, false);
    return;
  }
  if (landscapeTablet != nullptr) {
    Show(landscapeTablet, false);
    Show(portraitTablet, false);
  }
  Show(landscape, !verticalOrientation);
  Show(portrait, verticalOrientation);
}

}  // namespace quillfen
