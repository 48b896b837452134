/*
 * Records what a window is sent and queues button presses until they are taken. Press checks the
 * last content set before it queues a path, and TakePresses hands the queue over in press order.
 */
#include "fakes/fake_app_window.h"

#include <string_view>

namespace quillfen::fakes {

void FakeAppWindow::SetContent(const std::string& html) { contents.push_back(html); }

void FakeAppWindow::SetTurns(const std::vector<ElementTurn>& newTurns) {
  turns.push_back(newTurns);
}

std::vector<std::string> FakeAppWindow::TakePresses() {
  std::vector<std::string> presses;
  // The swap empties the queue, so each press is handed out once.
  presses.swap(presses_);
  return presses;
}

void FakeAppWindow::SaveScreenshot(const std::string& path) { screenshots.push_back(path); }

bool FakeAppWindow::Press(const std::string& path) {
  if (contents.empty()) return false;
  // The button's opening tag, as the page names it; the path holds no quote or markup.
  const std::string tag = "data-path=\"" + path + "\"";
  const auto at = contents.back().find(tag);
  if (at == std::string::npos) return false;
  const std::string_view rest = std::string_view(contents.back()).substr(at);
  // The search ends at the tag's closing bracket, so a later button's disabled attribute does not
  // count.
  if (rest.substr(0, rest.find('>')).find(" disabled") != std::string_view::npos) return false;
  presses_.push_back(path);
  return true;
}

}  // namespace quillfen::fakes
