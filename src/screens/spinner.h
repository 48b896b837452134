#pragma once
// The busy indicator's turning image: rotates its own object about the z axis each frame.

#include "engine/component.h"

namespace quillfen {

class Spinner : public Component {
 public:
  float anglePerSecond = -360;  // degrees per second; negative turns clockwise on screen

 protected:
  void OnFrame(double deltaSeconds) override;
};

}  // namespace quillfen
