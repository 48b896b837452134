/*
 * Drives page openings in a real headless Chromium and checks which answers a page accepts, when
 * it counts as lost, and that no target stays open behind it. RecordingPage passes each answer
 * through TakeOpened on another thread and records the outcome, while the tests ask the browser
 * itself which targets exist. One mutex in the page guards both its lifecycle and its answers, so
 * a test that holds it decides what happens before an answer is taken. Where no browser can be
 * started, the tests are skipped.
 */
#include "backends/chromium/page_lifecycle.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "backends/chromium/chromium_browser.h"
#include "backends/chromium/test_page_driver.h"
#include "fakes/capturing_log.h"

namespace quillfen::backends {
namespace {

using Phase = PageLifecycle::Phase;
using testing::kNoChromium;
using testing::StartHeadlessBrowser;

// Bounds each single wait or browser call, not a whole test. The waits end as soon as their
// condition holds, so the full time passes only when something is wrong.
constexpr auto kDeadline = std::chrono::seconds(30);

// A page that keeps what the answers to its openings came to.
class RecordingPage : public TargetListener, public std::enable_shared_from_this<RecordingPage> {
 public:
  // `targetId` is what the browser reported, kept even if TakeOpened turns the answer down, so
  // that a test can still ask what became of that target.
  struct Answer {
    int generation;
    std::string targetId;
    PageLifecycle::Opened opened;
  };

  explicit RecordingPage(std::shared_ptr<AppFocus> focus) : lifecycle(std::move(focus)) {}

  void OnOpened(int generation, const std::string& targetId, const std::string& sessionId,
                const std::string& error) {
    // Held across TakeOpened and the push, so that a woken waiter finds the lifecycle already
    // settled for the answers it counts.
    std::lock_guard lock(mutex);
    answers.push_back(
        {generation, targetId,
         lifecycle.TakeOpened(generation, targetId, sessionId, error, Phase::Failed)});
    answered.notify_all();
  }
  void OnEvent(const std::string&, const json&) override {}
  void OnGone(const std::string&, GoneReason) override {}

  // The answers, once there are `count` of them.
  std::vector<Answer> WaitForAnswers(std::size_t count) {
    std::unique_lock lock(mutex);
    // A timeout is not reported here: the answers so far are returned, and the caller has to check
    // their number before using them.
    answered.wait_for(lock, kDeadline, [&] { return answers.size() >= count; });
    // A copy made under the lock, which the test can go through while further answers arrive.
    return answers;
  }

  std::mutex mutex;
  std::condition_variable answered;
  PageLifecycle lifecycle;
  std::vector<Answer> answers;
};

class PageLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser = StartHeadlessBrowser(log);
    // The skip ends SetUp and keeps the test body from running, but TearDown still runs, which is
    // why it checks `browser` for null.
    if (!browser) GTEST_SKIP() << kNoChromium;
    connection = browser->Acquire();
  }
  void TearDown() override {
    connection.reset();
    if (browser) browser->Stop();
  }

  bool BrowserHasTarget(const std::string& targetId) {
    const json targets = connection->Call("Target.getTargets", json::object(), {}, kDeadline);
    for (const auto& target : targets.value("targetInfos", json::array())) {
      if (target.value("targetId", "") == targetId) return true;
    }
    return false;
  }

  // Ids of type "page" only, so that other kinds of target do not disturb a comparison. Comparing
  // sets of ids also notices one page replaced by another, which a count would miss.
  std::set<std::string> BrowserPages() {
    std::set<std::string> pages;
    const json targets = connection->Call("Target.getTargets", json::object(), {}, kDeadline);
    for (const auto& target : targets.value("targetInfos", json::array())) {
      if (target.value("type", "") == "page") pages.insert(target.value("targetId", ""));
    }
    return pages;
  }

  // Until the browser has, or has not, the target.
  void UntilBrowserHas(const std::string& targetId, bool has) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (BrowserHasTarget(targetId) != has) {
      // A failed ASSERT returns from this helper only: the failure is recorded, but the calling
      // test goes on.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << targetId << (has ? " never opened" : " was never closed");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  fakes::CapturingLog log;
  std::shared_ptr<ChromiumBrowser> browser;
  std::shared_ptr<DevToolsConnection> connection;
};

// However the page ended (closed, its target gone, its browser gone) and whether it opens
// again before the browser answers: the answer to the earlier opening is not the page's, and
// the target it made is closed.
TEST_F(PageLifecycleTest, AnAnswerToAnEarlierOpeningIsNotThePagesAndItsTargetIsClosed) {
  const struct {
    const char* name;
    void (PageLifecycle::*end)();
    bool openedAgain;
  } kCases[] = {
      {"ended", &PageLifecycle::End, false},
      {"ended and opened again", &PageLifecycle::End, true},
      {"forgotten", &PageLifecycle::Forget, false},
      {"forgotten and opened again", &PageLifecycle::Forget, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh page for each case, so that no answer from an earlier case is counted in this one.
    auto page = std::make_shared<RecordingPage>(browser->focus());
    int earlier = 0;
    {
      // Held throughout, so that no answer comes in between.
      std::lock_guard lock(page->mutex);
      page->lifecycle.Open(connection, page->weak_from_this(), AppWindows::Kind::Over);
      // Read right after the first Open: this number is what tells its answer from that of a
      // second opening.
      earlier = page->lifecycle.generation();
      (page->lifecycle.*c.end)();
      if (c.openedAgain)
        page->lifecycle.Open(connection, page->weak_from_this(), AppWindows::Kind::Over);
    }
    // The abandoned opening is answered too, so a reopened page waits for two answers and the
    // others for one.
    const auto answers = page->WaitForAnswers(c.openedAgain ? 2 : 1);
    ASSERT_EQ(answers.size(), c.openedAgain ? 2u : 1u);
    std::string current;  // the target of the page's opening
    // Answers are told apart by generation, not by position, so the order in which they arrive
    // does not matter.
    for (const auto& answer : answers) {
      ASSERT_FALSE(answer.targetId.empty()) << "the browser opened no target";
      EXPECT_FALSE(answer.opened.failed);
      if (answer.generation == earlier) {
        // An outdated answer is no failure: it comes back with `failed` unset and without a
        // connection, which is how the page knows not to use the target.
        EXPECT_FALSE(answer.opened.connection);
        // Polled, because closing a target only sends a request and the browser's list changes
        // some time later.
        UntilBrowserHas(answer.targetId, false);
      } else {
        EXPECT_EQ(answer.opened.connection, connection);
        current = answer.targetId;
      }
    }
    {
      std::lock_guard lock(page->mutex);
      EXPECT_EQ(page->lifecycle.phase(), c.openedAgain ? Phase::Ready : Phase::Closed);
      // Without a second opening `current` is still empty, so this also checks that the page did
      // not keep the id of the target it turned down.
      EXPECT_EQ(page->lifecycle.targetId(), current);
    }
    if (!c.openedAgain) continue;
    EXPECT_TRUE(BrowserHasTarget(current));
    // The temporary lock is handed to Close, so the mutex is held on entry and free again before
    // the polling starts.
    page->lifecycle.Close(std::unique_lock(page->mutex));
    UntilBrowserHas(current, false);
  }
}

// Follows BrowserLost through one page's life: false while opening and while ready in a running
// browser, true once the browser has stopped, and false again after End although the browser is
// still gone.
TEST_F(PageLifecycleTest, AnOpenPageIsLostWithItsBrowserAndAnEndedOneIsNot) {
  auto page = std::make_shared<RecordingPage>(browser->focus());
  {
    std::lock_guard lock(page->mutex);
    page->lifecycle.Open(connection, page->weak_from_this(), AppWindows::Kind::Over);
    EXPECT_FALSE(page->lifecycle.BrowserLost()) << "opening in a running browser";
  }
  const auto answers = page->WaitForAnswers(1);
  ASSERT_EQ(answers.size(), 1u);
  // Kept here because Holds is asked about the same id again after End.
  const std::string target = answers.front().targetId;
  {
    std::lock_guard lock(page->mutex);
    ASSERT_EQ(page->lifecycle.phase(), Phase::Ready);
    EXPECT_TRUE(page->lifecycle.Holds(target));
    EXPECT_FALSE(page->lifecycle.BrowserLost());
  }
  browser->Stop();
  std::lock_guard lock(page->mutex);
  EXPECT_TRUE(page->lifecycle.BrowserLost());
  page->lifecycle.End();
  EXPECT_FALSE(page->lifecycle.BrowserLost());
  EXPECT_FALSE(page->lifecycle.Holds(target));
}

// Nothing else would close the target of a page that went while the browser made it.
TEST_F(PageLifecycleTest, APageGoneBeforeItsTargetIsOpenedLeavesNoTargetBehind) {
  // Taken before the opening, so that pages the browser already had do not count as left behind.
  const auto before = BrowserPages();
  {
    auto page = std::make_shared<RecordingPage>(browser->focus());
    // Declared after the page, so it is released before the page and its mutex are destroyed. The
    // opening gets only a weak pointer, so the end of this scope drops the test's only reference.
    std::lock_guard lock(page->mutex);
    page->lifecycle.Open(connection, page->weak_from_this(), AppWindows::Kind::Over);
  }
  // Asked after it, the browser's list has the target until it is closed.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (BrowserPages() != before) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the target was left open";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A browser that ends of itself (killed, crashed) is started again for the next page, and the
// log says why its pages went and came back.
TEST(ChromiumBrowserTest, ABrowserThatEndsIsStartedAgainAndTheLogSaysSo) {
  fakes::CapturingLog log;
  const auto browser = StartHeadlessBrowser(log);
  if (!browser) GTEST_SKIP() << kNoChromium;
  const auto first = browser->Acquire();
  const int pid = first->ProcessId();
  EXPECT_EQ(browser->Acquire(), first) << "a running browser is kept";
  // SIGKILL cannot be caught, so the browser gets no chance to shut down in order.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // The end is noticed with a delay. Acquire is called again only after that, as it could
  // otherwise still hand out `first`.
  while (first->Alive()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the killed browser still counts";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The death itself logs nothing: the message belongs to the next Acquire, which starts the
  // replacement.
  EXPECT_FALSE(log.Contains("Chromium has ended"));
  const auto second = browser->Acquire();
  EXPECT_NE(second->ProcessId(), pid);
  EXPECT_TRUE(log.Contains("Chromium has ended: starting it again"));
  browser->Stop();
}

}  // namespace
}  // namespace quillfen::backends
