#pragma once
// The engine's UI model of the loaded scenes as the body of the app window's page: every
// active object that shows a text, an image or a button, in hierarchy order, each button
// named by its object's path so that a press finds it again.
//   const ScreenHtml screen = RenderScreen(engine);  window.SetContent(screen.html);

#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/ui.h"
#include "platform/app_window.h"

namespace quillfen {

struct ScreenHtml {
  // The page's body, with every image's rotation of this moment.
  std::string html;
  // The same without the rotations of images: when it changes, the screen changed; while
  // it stays, `turns` alone bring the page up to date.
  std::string signature;
  // The rotation of every shown image, by its element's id, in page order.
  std::vector<ElementTurn> turns;
};

// `pixelRatio`: the screen's pixels per CSS pixel of the page, which the UI model's sizes
// (in the screen's pixels) are divided by.
ScreenHtml RenderScreen(const Engine& engine, double pixelRatio = 1);

// The button at `path` ("Canvas/Controller/Login/SignIn"; a sibling of the same name as an
// earlier one is "Name[2]"), or null when there is none.
Button* FindButton(const Engine& engine, std::string_view path);

}  // namespace quillfen
