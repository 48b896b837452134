#pragma once
// The app's own window on the desktop: one page that shows the screens the host renders
// from the UI model, and that reports the presses of their buttons.
//   window.SetContent(html);  for (auto& path : window.TakePresses()) ...

#include <string>
#include <vector>

namespace quillfen {

// A new rotation of the element with this id, in degrees, clockwise on the screen.
struct ElementTurn {
  std::string id;
  float degrees = 0;
  bool operator==(const ElementTurn&) const = default;
};

// Everything is called on the main thread. The window opens at its first use and opens
// again if it was lost; while it cannot open, what it is given is kept for when it can.
class AppWindow {
 public:
  virtual ~AppWindow() = default;
  // The page's body. Text in it is already escaped; it holds no script.
  virtual void SetContent(const std::string& html) = 0;
  // The screen's pixels per CSS pixel of the page: a length of the screen is this many times
  // the same length in the content.
  virtual double PixelRatio() const { return 1; }
  // Turns elements of the content last set, leaving the rest of the page as it is.
  virtual void SetTurns(const std::vector<ElementTurn>& turns) = 0;
  // The data-path of every button that was pressed while enabled since the last call,
  // oldest first.
  virtual std::vector<std::string> TakePresses() = 0;
  // Writes a PNG of the window, as it shows the content last set, to `path`, once the
  // window can show it; a failure is logged.
  virtual void SaveScreenshot(const std::string& path) = 0;
};

}  // namespace quillfen
