/*
 * Checks the application, device and screen records against real temporary folders, the choice of
 * the data folder against a controlled environment, and the reading of the system's name from
 * os-release text. A second DesktopAppInfo built on the same folder plays the part of a later run
 * of the app, which shows what was stored on disk and what was not.
 */
#include "backends/desktop/desktop_app_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "backends/desktop/desktop_system_info.h"
#include "platform/errors.h"
#include "support/temp_folder.h"

namespace quillfen::backends {
namespace {

namespace fs = std::filesystem;

class DesktopAppInfoTest : public ::testing::Test {
 protected:
  DesktopAppSettings Settings(const fs::path& folder) const {
    return {.identifier = "com.quillfen.app",
            .productName = "Quillfen",
            .version = "1.2.3",
            .dataFolder = folder};
  }

  // Must stay above root_, which is initialized from it: members are initialized in the order of
  // their declaration.
  test_support::TempFolder temp_{"quillfen-appinfo"};
  const fs::path root_ = temp_.path();
};

TEST_F(DesktopAppInfoTest, ApplicationComesFromTheHostAndItsFolderIsCreated) {
  // Neither level exists yet, so the constructor has to create the parent as well.
  const fs::path folder = root_ / "nested" / "data";
  DesktopAppInfo info(Settings(folder));
  const ApplicationInfo app = info.Application();
  EXPECT_EQ(app.identifier, "com.quillfen.app");
  EXPECT_EQ(app.productName, "Quillfen");
  EXPECT_EQ(app.version, "1.2.3");
  EXPECT_EQ(app.persistentDataPath, folder.string());
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(DesktopAppInfoTest, DeviceIdIsStablePerDataFolder) {
  const std::string first = DesktopAppInfo(Settings(root_ / "a")).Device().uniqueIdentifier;
  EXPECT_TRUE(desktop::IsDeviceId(first)) << first;
  // The first object is gone by now, so an equal id has to come from what it left in the folder.
  // Folder b then shows that the id belongs to the data folder and not to the machine.
  EXPECT_EQ(DesktopAppInfo(Settings(root_ / "a")).Device().uniqueIdentifier, first);
  EXPECT_NE(DesktopAppInfo(Settings(root_ / "b")).Device().uniqueIdentifier, first);
}

TEST_F(DesktopAppInfoTest, DeviceIdFileWithoutAnIdIsReplaced) {
  fs::create_directories(root_ / "a");
  std::ofstream(root_ / "a" / "device-id") << "not an id";
  const std::string id = DesktopAppInfo(Settings(root_ / "a")).Device().uniqueIdentifier;
  EXPECT_TRUE(desktop::IsDeviceId(id)) << id;
  // A second load gives the same id only if the replacement was written to the file, not just held
  // in memory for one run.
  EXPECT_EQ(DesktopAppInfo(Settings(root_ / "a")).Device().uniqueIdentifier, id);
}

TEST_F(DesktopAppInfoTest, AFolderInTheDeviceIdFilesPlaceIsNamedAndLeftAsItIs) {
  const fs::path file = root_ / "a" / "device-id";
  fs::create_directories(file);
  // With a file inside, the last check of this test would notice if the folder had been emptied or
  // removed to make room for the id.
  std::ofstream(file / "kept") << "the user's";
  try {
    DesktopAppInfo info(Settings(root_ / "a"));
    ADD_FAILURE() << "took a folder for the device id: " << info.Device().uniqueIdentifier;
  } catch (const IoError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The device id file " + file.string() + " is a folder, not a file");
  }
  EXPECT_TRUE(fs::exists(file / "kept"));
}

TEST_F(DesktopAppInfoTest, DeviceDescribesThisMachine) {
  const DeviceInfo device = DesktopAppInfo(Settings(root_)).Device();
  EXPECT_FALSE(device.model.empty());
  EXPECT_FALSE(device.name.empty());
  EXPECT_NE(device.operatingSystem.find("(kernel "), std::string::npos) << device.operatingSystem;
}

TEST_F(DesktopAppInfoTest, ScreenIsReadAnewOnEveryCall) {
  DesktopAppInfo info(Settings(root_));
  // Settings() names no screen, so these are the defaults of DesktopAppSettings.
  EXPECT_EQ(info.Screen().width, 1080);
  EXPECT_EQ(info.Screen().height, 1920);
  EXPECT_EQ(info.Screen().dpi, 420);
  info.SetScreen({.width = 1920, .height = 1080, .dpi = 96});
  EXPECT_EQ(info.Screen().width, 1920);
  EXPECT_EQ(info.Screen().height, 1080);
  EXPECT_EQ(info.Screen().dpi, 96);
}

// Sets an environment variable for one scope, or unsets it for nullopt, and restores the earlier
// state at the end. The optional old_ tells a variable that was unset from one that was set but
// empty. Only the pointer to the name is kept, so the name must outlive the object, as the string
// literals used here do.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change, because setenv and unsetenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DefaultDataFolder, FollowsXdgDataHomeWhenItIsAbsolute) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::string expected;
  };
  const Case cases[] = {
      {"absolute", "/data/xdg", "/data/xdg/quillfen"},
      {"relative is ignored", "rel/xdg", "/home/tester/.local/share/quillfen"},
      {"unset", std::nullopt, "/home/tester/.local/share/quillfen"},
  };
  // A fixed HOME keeps the expected fallback paths independent of the account that runs the test.
  ScopedEnv home("HOME", "/home/tester");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so the variable is back in its earlier state before the next
    // case sets it.
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(DefaultDataFolder(), fs::path(c.expected));
  }
}

TEST(OsReleasePrettyName, ReadsTheShellQuotedValue) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  // In the escapes case the text itself holds a backslash before each inner quote, and those
  // backslashes must be gone from the result. The absent case shows that NAME does not stand in
  // for PRETTY_NAME.
  const Case cases[] = {
      {"double quoted",
       "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"escapes", "PRETTY_NAME=\"A \\\"quoted\\\" name\"", "A \"quoted\" name"},
      {"single quoted", "PRETTY_NAME='Fedora Linux 40'", "Fedora Linux 40"},
      {"unquoted", "PRETTY_NAME=Arch", "Arch"},
      {"absent", "NAME=Thing\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(desktop::OsReleasePrettyName(c.text), c.expected);
  }
}

}  // namespace
}  // namespace quillfen::backends
