#pragma once
// Application, device and screen information with values a test sets, and a
// URL opener that records what it was asked to open.
//   fakes::FixedAppInfo info; info.screen = {.width = 1920, .height = 1080, .dpi = 96};

#include <string>
#include <vector>

#include "platform/app_info.h"

namespace quillfen::fakes {

class FixedAppInfo : public AppInfoProvider {
 public:
  ApplicationInfo Application() const override { return application; }
  DeviceInfo Device() const override { return device; }
  ScreenInfo Screen() const override { return screen; }

  ApplicationInfo application{
      .identifier = "com.quillfen.test",
      .productName = "Quillfen Test",
      .version = "1.0.0",
      .persistentDataPath = "/nonexistent/quillfen-test-data",
  };
  DeviceInfo device{
      .uniqueIdentifier = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0",
      .model = "Test Model",
      .name = "test-device",
      .operatingSystem = "Test OS 1.0",
  };
  ScreenInfo screen{.width = 1080, .height = 1920, .dpi = 420};
};

class RecordingUrlOpener : public UrlOpener {
 public:
  void OpenURL(const std::string& url) override { urls.push_back(url); }

  std::vector<std::string> urls;
};

}  // namespace quillfen::fakes
