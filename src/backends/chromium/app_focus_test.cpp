/*
 * Feeds AppFocus sequences of reports and checks what TakeChange returns after them. Most tests
 * use a zero grace: no timer thread starts and a loss is ripe inside SetPage, so the results of a
 * single-threaded sequence do not depend on time. The grace itself is tested with one that cannot
 * run out during the test and one short enough to wait for. AppFocus uses page addresses as map
 * keys, so plain ints stand in for pages.
 */
#include "backends/chromium/app_focus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quillfen::backends {
namespace {

constexpr std::optional<bool> kClosed = std::nullopt;
// The same empty value as kClosed, read the other way: kClosed goes into SetPage, kNoChange is
// expected from TakeChange.
constexpr std::optional<bool> kNoChange = std::nullopt;
constexpr std::chrono::milliseconds kNoGrace{0};

// A fresh AppFocus counts as focused, so a first report of true is no change while a first false
// is a loss. The result is compared after every step, so it also depends on what the steps before
// it have taken.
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
    AppFocus focus(kNoGrace);
    // Left uninitialised because the values are not read; the cases number their pages 1 and 2, so
    // slot 0 goes unused.
    int pages[3];
    for (const auto& step : c.steps) {
      focus.SetPage(&pages[step.page], step.focused);
      EXPECT_EQ(focus.TakeChange(), step.change);
    }
  }
}

TEST(AppFocusTest, OnceTheWindowsReportThePagesAreNotLookedAt) {
  AppFocus focus(kNoGrace);
  int page = 0;
  focus.SetPage(&page, true);
  // Also drops the page's earlier true. Were it kept, SetWindowsActive(false) below would still
  // find a focused entry and no loss would show.
  focus.TakeFromWindows();
  // A page's blur with its window still active (a page's focus does not always follow it).
  focus.SetPage(&page, false);
  EXPECT_EQ(focus.TakeChange(), kNoChange);
  focus.SetWindowsActive(false);
  EXPECT_EQ(focus.TakeChange(), false);
  focus.SetPage(&page, true);  // nor the other way round
  EXPECT_EQ(focus.TakeChange(), kNoChange);
  focus.SetWindowsActive(true);
  EXPECT_EQ(focus.TakeChange(), true);
}

// TakeChange compares the present state with the last one taken and keeps no queue of events, so
// false followed by true ends where it began.
TEST(AppFocusTest, ChangesWithinOneFrameAreTakenAsTheirResult) {
  AppFocus focus(kNoGrace);
  int page = 0;
  focus.SetPage(&page, false);
  focus.SetPage(&page, true);
  EXPECT_EQ(focus.TakeChange(), kNoChange) << "lost and regained before the frame: nothing";
  focus.SetPage(&page, false);
  EXPECT_EQ(focus.TakeChange(), false);
  EXPECT_EQ(focus.TakeChange(), kNoChange) << "a change is taken once";
}

TEST(AppFocusTest, TheListenerIsToldOnTheReportingThreadUntilItIsReplaced) {
  AppFocus focus(kNoGrace);
  std::atomic<int> told = 0;
  focus.SetListener([&] { ++told; });
  int page = 0;
  std::thread reader([&] {
    for (int i = 0; i < 100; ++i) focus.SetPage(&page, i % 2 == 0);
  });
  // Competes with the reader for the lock. What these calls return depends on timing, so it is not
  // checked.
  for (int i = 0; i < 100; ++i) focus.TakeChange();
  reader.join();
  focus.SetListener({});
  // SetPage tells the listener of every report, whether or not the focus changed, so 100 reports
  // make 100 calls.
  EXPECT_EQ(told.load(), 100);
  focus.SetPage(&page, true);
  EXPECT_EQ(told.load(), 100) << "a replaced listener is not called";
}

// Focus handed between the app's pages, in whatever order they report it, is no change.
TEST(AppFocusTest, ALossUndoneWithinTheGraceIsNoChange) {
  struct Step {
    int page;
    std::optional<bool> focused;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } kCases[] = {
      {"the page in front first reporting it has no focus yet",
       {{1, false}, {2, true}, {2, false}, {2, true}}},
      {"the page in front closing before the page behind regains it",
       {{1, false}, {2, true}, {2, kClosed}, {1, true}}},
      {"the page behind losing it before the page in front gains it",
       {{1, true}, {1, false}, {2, true}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The loss cannot ripen while the test runs. The destructor's stop request wakes the timer's
    // wait, so the hour is not waited out.
    AppFocus focus(std::chrono::hours(1));
    int pages[3];
    for (const auto& step : c.steps) {
      focus.SetPage(&pages[step.page], step.focused);
      EXPECT_EQ(focus.TakeChange(), kNoChange);
    }
  }
}

TEST(AppFocusTest, ALossIsToldAndTakenOnceItOutlastsTheGrace) {
  AppFocus focus(std::chrono::milliseconds(20));
  std::mutex mutex;
  std::condition_variable toldCv;
  int told = 0;
  focus.SetListener([&] {
    std::lock_guard lock(mutex);
    ++told;
    toldCv.notify_all();
  });
  int page = 0;
  focus.SetPage(&page, true);
  focus.SetPage(&page, false);
  EXPECT_EQ(focus.TakeChange(), kNoChange) << "within the grace the loss is not taken";
  {
    // Held in this block alone: the listener takes this mutex while AppFocus holds its own, so
    // calling into `focus` with it locked would reverse the order and could deadlock.
    std::unique_lock lock(mutex);
    // Three calls: one for each of the two SetPage reports, and one from the grace thread as the
    // loss ripens.
    ASSERT_TRUE(toldCv.wait_for(lock, std::chrono::seconds(10), [&] { return told == 3; }))
        << "the listener is told again once the grace is over";
  }
  EXPECT_EQ(focus.TakeChange(), false);
  EXPECT_EQ(focus.TakeChange(), kNoChange);
  focus.SetPage(&page, true);
  EXPECT_EQ(focus.TakeChange(), true) << "a regain is taken at once";
  // The listener refers to locals declared after `focus`, which are destroyed before it; clearing
  // it keeps the timer thread from reaching them.
  focus.SetListener({});
}

}  // namespace
}  // namespace quillfen::backends
