#include "backends/chromium/chromium_page_opener.h"

#include <stdexcept>

#include "backends/chromium/devtools_connection.h"

namespace quillfen::backends {

void ChromiumPageOpener::OpenURL(const std::string& url) {
  // The app's browser holds the member's session: nothing but a web page goes into it.
  if (!IsWebAddress(url)) throw std::invalid_argument("Only http and https addresses are opened");
  const auto connection = browser_->Running();
  if (!connection) throw std::runtime_error("The app's browser is not running");
  if (auto* windows = connection->windows()) windows->ExpectOwnWindow();
  connection->Call("Target.createTarget",
                   json{{"url", url}, {"newWindow", !connection->Headless()}}, {}, timeout_);
}

}  // namespace quillfen::backends
