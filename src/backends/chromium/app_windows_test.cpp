/*
 * Checks the placement arithmetic, the phone's scale factor and the start page's address against
 * fixed values. These are plain calculations on their arguments, so no browser or display has to
 * run.
 */
#include "backends/chromium/app_windows.h"

#include <gtest/gtest.h>

#include "backends/chromium/chromium_browser.h"

namespace quillfen::backends {
namespace {

// The expected rectangles are the page's, without its frame. With the panel, the free height is
// 994 - 48 = 946, which gives a width of 532; x is 8 + (1264 - 532) / 2 = 374 and y is 30 + 32 =
// 62.
TEST(FitOnDisplayTest, TheScreensShapeAsLargeAsTheDisplayHoldsCentred) {
  const PhoneScreen phone{.width = 1080, .height = 1920, .dpi = 420};
  const struct {
    const char* name;
    ScreenRect available;
    ScreenRect fitted;
  } kCases[] = {
      // The frame's allowance off each side, then 976 / 1920 of the phone: the height decides.
      {"a landscape display", {0, 0, 1280, 1024}, {365, 32, 549, 976}},
      // The width has room to spare, the height is the bound: 1952 / 1920.
      {"a tall display", {0, 0, 1280, 2000}, {91, 32, 1098, 1952}},
      // 304 / 1080 of the width: the width decides.
      {"a narrow display", {0, 0, 320, 1200}, {8, 338, 304, 540}},
      {"a panel takes the top", {0, 30, 1280, 994}, {374, 62, 532, 946}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FitOnDisplay(phone, c.available), c.fitted);
  }
}

// 10x10 is smaller than the frame's allowance, so no room is left to fit into and the fallback
// size applies.
TEST(FitOnDisplayTest, ADisplayWithoutRoomStillGivesAWindow) {
  const ScreenRect fitted =
      FitOnDisplay({.width = 1080, .height = 1920, .dpi = 420}, {0, 0, 10, 10});
  EXPECT_GT(fitted.width, 0);
  EXPECT_GT(fitted.height, 0);
}

// The place is half the screen's size, so the lower half starts at 20 + 960 / 2 = 500 and is 480
// high.
TEST(PlaceOnDisplayTest, AFrameOfTheScreenScalesWithThePlace) {
  const PhoneScreen phone{.width = 1080, .height = 1920, .dpi = 420};
  const ScreenRect place{100, 20, 540, 960};
  EXPECT_EQ(PlaceOnDisplay(phone, place, {0, 0, 1080, 1920}), place);
  EXPECT_EQ(PlaceOnDisplay(phone, place, {0, 960, 1080, 960}), (ScreenRect{100, 500, 540, 480}));
}

TEST(PhoneScreenTest, TheScaleFactorIsTheDensityOverTheBaseDensity) {
  EXPECT_DOUBLE_EQ((PhoneScreen{.width = 1080, .height = 1920, .dpi = 420}).ScaleFactor(), 2.625);
  EXPECT_DOUBLE_EQ((PhoneScreen{.width = 720, .height = 1280, .dpi = 160}).ScaleFactor(), 1);
}

// The markup is percent-encoded: %3C and %3E are the angle brackets, %20 a space and %22 a quote.
// A bare # would start the address's fragment and cut the document short.
TEST(StartDocumentTest, IsABlankPhonePageTitledAfterTheApp) {
  const std::string document = StartDocument("Quillfen");
  EXPECT_TRUE(document.starts_with("data:text/html,")) << document;
  for (const char* part :
       {"%3Ctitle%3EQuillfen%3C/title%3E",
        "%3Cmeta%20name=viewport%20content=%22width=device-width,initial-scale=1%22%3E"}) {
    EXPECT_NE(document.find(part), std::string::npos) << part;
  }
  // What would end the title or the address is left out.
  EXPECT_NE(StartDocument("A</title>#x").find("%3Ctitle%3EAtitlex%3C/title%3E"), std::string::npos)
      << StartDocument("A</title>#x");
}

}  // namespace
}  // namespace quillfen::backends
