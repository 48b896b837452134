#pragma once
// Keeps one of four child layouts of a canvas visible (phone or tablet, portrait or
// landscape), chosen from the shape of the canvas rectangle, and sets the canvas scaler for
// the orientation. Re-evaluates whenever the rectangle changes size.

#include "engine/component.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "platform/log.h"

namespace quillfen {

class OrientationSwitcher : public Component {
 public:
  explicit OrientationSwitcher(Log& log) : log_(log) {}

  // A rectangle whose long side over its short side is below this gets a tablet layout.
  static constexpr float TABLETRATIOCUTOFF = 1.5f;

  LayoutRect* rectTransform = nullptr;
  CanvasScaler* canvasScalar = nullptr;
  // Set in the scene, else the direct children of these names. The phone layouts are
  // required; the tablet layouts come both or neither.
  SceneObject* landscape = nullptr;        // "Landscape"
  SceneObject* portrait = nullptr;         // "Portrait"
  SceneObject* landscapeTablet = nullptr;  // "LandscapeTablet"
  SceneObject* portraitTablet = nullptr;   // "PortraitTablet"
  Vector2 landscapeRR{1920, 1080};
  Vector2 portraitRR{1080, 1980};

 protected:
  void OnCreated() override;
  void OnLayoutSizeChanged() override { SetOrientation(); }

 private:
  void SetupComponents();
  void SetOrientation();
  void ToggleView(bool verticalOrientation, bool tablet);

  Log& log_;
};

}  // namespace quillfen
