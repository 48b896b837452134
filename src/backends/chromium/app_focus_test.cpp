#include "backends/chromium/app_focus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quillfen::backends {
namespace {

constexpr std::optional<bool> kClosed = std::nullopt;
constexpr std::optional<bool> kNoChange = std::nullopt;

TEST(AppFocusTest, TheAppHasFocusWhileOneOfItsOpenPagesHasIt) {
  struct Step {
    int page;
    std::optional<bool> focused;
    std::optional<bool> change;  // what the main thread takes after the step
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } kCases[] = {
      {"a focused page changes nothing", {{1, true, kNoChange}}},
      {"a page losing and regaining focus",
       {{1, true, kNoChange}, {1, false, false}, {1, true, true}}},
      {"focus moving between the app's pages",
       {{1, true, kNoChange}, {2, true, kNoChange}, {1, false, kNoChange}}},
      {"the last focused page losing it",
       {{1, true, kNoChange}, {2, false, kNoChange}, {1, false, false}}},
      {"a closed page takes no focus away", {{1, true, kNoChange}, {1, kClosed, kNoChange}}},
      {"after the last page closed, the next brings it back",
       {{1, false, false}, {1, kClosed, kNoChange}, {2, true, true}}},
      {"closing the focused page leaves an unfocused one",
       {{1, true, kNoChange}, {2, false, kNoChange}, {1, kClosed, false}}},
      {"a new page that opens without focus", {{1, false, false}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AppFocus focus;
    int pages[3];
    for (const auto& step : c.steps) {
      focus.SetPage(&pages[step.page], step.focused);
      EXPECT_EQ(focus.TakeChange(), step.change);
    }
  }
}

TEST(AppFocusTest, ChangesWithinOneFrameAreTakenAsTheirResult) {
  AppFocus focus;
  int page = 0;
  focus.SetPage(&page, false);
  focus.SetPage(&page, true);
  EXPECT_EQ(focus.TakeChange(), kNoChange) << "lost and regained before the frame: nothing";
  focus.SetPage(&page, false);
  EXPECT_EQ(focus.TakeChange(), false);
  EXPECT_EQ(focus.TakeChange(), kNoChange) << "a change is taken once";
}

TEST(AppFocusTest, TheListenerIsToldOnTheReportingThreadUntilItIsReplaced) {
  AppFocus focus;
  std::atomic<int> told = 0;
  focus.SetListener([&] { ++told; });
  int page = 0;
  std::thread reader([&] {
    for (int i = 0; i < 100; ++i) focus.SetPage(&page, i % 2 == 0);
  });
  for (int i = 0; i < 100; ++i) focus.TakeChange();
  reader.join();
  focus.SetListener({});
  EXPECT_EQ(told.load(), 100);
  focus.SetPage(&page, true);
  EXPECT_EQ(told.load(), 100) << "a replaced listener is not called";
}

}  // namespace
}  // namespace quillfen::backends
