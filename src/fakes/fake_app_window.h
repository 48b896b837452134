#pragma once
// An app window that records what it is sent, as the page would show it. Tests press
// buttons by their data-path, as a member clicking them in the window would.
//   window.Press("Canvas/Controller/Loading/ClearPrefs");  engine.RunFrame();
//   window.contents.back()  // the page's body now

#include <string>
#include <vector>

#include "platform/app_window.h"

namespace quillfen::fakes {

class FakeAppWindow : public AppWindow {
 public:
  void SetContent(const std::string& html) override;
  void SetTurns(const std::vector<ElementTurn>& turns) override;
  std::vector<std::string> TakePresses() override;
  void SaveScreenshot(const std::string& path) override;

  // A click on the button with this data-path. Like the real page, a button that the
  // content last set shows disabled, or does not show, takes no click: false then.
  bool Press(const std::string& path);

  std::vector<std::string> contents;            // every content set, oldest first
  std::vector<std::vector<ElementTurn>> turns;  // every turn update, oldest first
  std::vector<std::string> screenshots;         // every path asked for, oldest first

 private:
  std::vector<std::string> presses_;
};

}  // namespace quillfen::fakes
