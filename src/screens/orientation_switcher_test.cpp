/*
 * Tests the orientation switcher on a real engine with a bare canvas. Build stores the wanted size
 * and layouts in the fixture, loads the scene, whose builder reads them, and returns pointers to
 * the new objects. Most checks then ask which single layout is active.
 */
#include "screens/orientation_switcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "engine/engine.h"
#include "fakes/capturing_log.h"

namespace quillfen {
namespace {

// Pointers into the loaded scene; they are of use only until the next Build loads another.
struct Layouts {
  SceneObject* canvas = nullptr;
  LayoutRect* rect = nullptr;
  CanvasScaler* scaler = nullptr;
};

class OrientationSwitcherTest : public ::testing::Test {
 protected:
  fakes::CapturingLog log;
  ManualClock clock;
  Engine engine{clock, log};

  Layouts out;
  Vector2 size;
  bool tablets = false;
  bool portrait = true;

  OrientationSwitcherTest() {
    engine.RegisterScene("Canvas", [this](Engine& e) {
      // Cleared first so that no pointer from an earlier load is left behind.
      out = {};
      out.canvas = &e.CreateObject("Canvas");
      out.rect = &out.canvas->AddComponent<LayoutRect>();
      // Sized before the switcher is added, so its first evaluation already sees the shape under
      // test.
      out.rect->SetSize(size);
      out.scaler = &out.canvas->AddComponent<CanvasScaler>();
      e.CreateObject("Landscape", out.canvas);
      if (portrait) e.CreateObject("Portrait", out.canvas);
      if (tablets) {
        e.CreateObject("LandscapeTablet", out.canvas);
        e.CreateObject("PortraitTablet", out.canvas);
      }
      out.canvas->AddComponent<OrientationSwitcher>(log);
    });
  }

  // A canvas with the phone layouts, the tablet layouts when asked, and a switcher.
  Layouts Build(Vector2 canvasSize, bool withTablets, bool withPortrait = true) {
    // The builder takes only the engine, so the options reach it through these members, which have
    // to be set before the load.
    size = canvasSize;
    tablets = withTablets;
    portrait = withPortrait;
    engine.LoadScene("Canvas");
    return out;
  }

  // The one active layout's name; "" when none or more than one is active.
  static std::string ActiveLayout(const SceneObject& canvas) {
    // Counting guards against two layouts being visible at once, which the last name found would
    // hide. Only the child's own flag is read, so a switched-off canvas makes no difference here.
    std::string active;
    int count = 0;
    for (const SceneObject* child : canvas.Children()) {
      if (child->activeSelf()) {
        active = child->name();
        ++count;
      }
    }
    return count == 1 ? active : "";
  }
};

TEST_F(OrientationSwitcherTest, ChoosesTheLayoutAndScalingFromTheRectanglesShape) {
  struct Case {
    const char* name;
    Vector2 size;
    bool tablets;
    const char* layout;
    Vector2 reference;
    float weight;
  };
  // The sizes lie on both sides of the 1.5 cut-off and on it: 1920 / 1080 is 1.78 and 2048 / 1536
  // is 1.33. The square and the zero size are neither taller nor wider, so they count as
  // landscape; for the zero size 0 / 0 also fails the tablet comparison, which leaves the phone
  // layout.
  const Case cases[] = {
      {"phone portrait", {1080, 1920}, true, "Portrait", {1080, 1980}, 0.8f},
      {"phone landscape", {1920, 1080}, true, "Landscape", {1920, 1080}, 0.2f},
      {"tablet landscape", {2048, 1536}, true, "LandscapeTablet", {1920, 1080}, 0.2f},
      {"tablet portrait", {1536, 2048}, true, "PortraitTablet", {1080, 1980}, 0.8f},
      {"tablet shape without tablet layouts", {2048, 1536}, false, "Landscape", {1920, 1080}, 0.2f},
      {"exactly 1.5 is a phone", {1000, 1500}, true, "Portrait", {1080, 1980}, 0.8f},
      {"square with tablet layouts", {1000, 1000}, true, "LandscapeTablet", {1920, 1080}, 0.2f},
      {"square without", {1000, 1000}, false, "Landscape", {1920, 1080}, 0.2f},
      {"zero size is a phone in landscape", {0, 0}, true, "Landscape", {1920, 1080}, 0.2f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layouts layouts = Build(c.size, c.tablets);
    EXPECT_EQ(ActiveLayout(*layouts.canvas), c.layout);
    EXPECT_EQ(layouts.scaler->referenceResolution, c.reference);
    EXPECT_FLOAT_EQ(layouts.scaler->matchWidthOrHeight, c.weight);
  }
}

// No frame is run between the resize and the checks, so the new layout has to come from the size
// change itself. The last resize crosses from phone to tablet as well as turning the canvas.
TEST_F(OrientationSwitcherTest, ARotationReevaluatesAtOnceThroughTheSizeChange) {
  const Layouts layouts = Build({1080, 1920}, true);
  ASSERT_EQ(ActiveLayout(*layouts.canvas), "Portrait");
  layouts.rect->SetSize({1920, 1080});
  EXPECT_EQ(ActiveLayout(*layouts.canvas), "Landscape");
  EXPECT_EQ(layouts.scaler->referenceResolution, (Vector2{1920, 1080}));
  layouts.rect->SetSize({1536, 2048});
  EXPECT_EQ(ActiveLayout(*layouts.canvas), "PortraitTablet");
}

// The canvas is portrait and has both tablet layouts, yet they do not make up for the missing
// phone layout: the switcher gives up before it looks at the shape.
TEST_F(OrientationSwitcherTest, AMissingPhoneLayoutLogsAndSwitchesTheWholeCanvasOff) {
  const Layouts layouts = Build({1080, 1920}, true, /*withPortrait=*/false);
  EXPECT_FALSE(layouts.canvas->activeSelf());
  EXPECT_EQ(log.Messages(LogLevel::Error),
            std::vector<std::string>{"Landscape or Portrait view missing in OrientationSwitcher"});
}

}  // namespace
}  // namespace quillfen
