#include "backends/chromium/test_page_driver.h"

#include <stdexcept>
#include <thread>

#include "backends/chromium/chromium_process.h"

namespace quillfen::backends::testing {
namespace {

constexpr auto kCallTimeout = std::chrono::seconds(10);

}  // namespace

std::shared_ptr<ChromiumBrowser> StartHeadlessBrowser(Log& log) {
  if (!FindChromium("")) return nullptr;
  ChromiumOptions options;
  options.headless = HeadlessMode::Yes;
  return std::make_shared<ChromiumBrowser>(options, log);
}

TestPageDriver::TestPageDriver(std::shared_ptr<DevToolsConnection> connection,
                               std::string_view urlPrefix, std::chrono::milliseconds timeout)
    : connection_(std::move(connection)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string targetId;
  while (targetId.empty()) {
    const json targets = connection_->Call("Target.getTargets", json::object(), {}, kCallTimeout);
    for (const auto& target : targets.value("targetInfos", json::array())) {
      if (target.value("type", "") == "page" && target.value("url", "").starts_with(urlPrefix)) {
        targetId = target.value("targetId", "");
      }
    }
    if (targetId.empty()) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("No page at " + std::string(urlPrefix));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  session_ = connection_
                 ->Call("Target.attachToTarget", json{{"targetId", targetId}, {"flatten", true}},
                        {}, kCallTimeout)
                 .value("sessionId", "");
}

json TestPageDriver::Evaluate(const std::string& expression) {
  const json answer = connection_->Call("Runtime.evaluate",
                                        json{{"expression", expression}, {"returnByValue", true}},
                                        session_, kCallTimeout);
  return answer.value("result", json::object()).value("value", json());
}

void TestPageDriver::Click(const std::string& selector) {
  const json centre =
      Evaluate("(r => [r.x + r.width / 2, r.y + r.height / 2])(document.querySelector(" +
               json(selector).dump() + ").getBoundingClientRect())");
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    connection_->Call("Input.dispatchMouseEvent",
                      json{{"type", type},
                           {"x", centre.at(0)},
                           {"y", centre.at(1)},
                           {"button", "left"},
                           {"clickCount", 1}},
                      session_, kCallTimeout);
  }
}

}  // namespace quillfen::backends::testing
