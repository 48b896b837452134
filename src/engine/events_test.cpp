/*
 * Exercises handler equality and the event's list: call order, removal, changes made during a
 * raise, exceptions and concurrent subscribers. A fixture loads a scene with two components that
 * record the name of each method called on them, and most tests raise an event and compare those
 * records with the expected order. Errors from component methods are looked for in the capturing
 * log, and errors from plain functions at the caller of the raise.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/handler.h"
#include "fakes/capturing_log.h"

namespace quillfen {
namespace {

class Target : public Component {
 public:
  void A() { calls.push_back("A"); }
  void B() { calls.push_back("B"); }
  // Records the call before throwing, so a test can tell a handler that ran and failed from one
  // that was never reached.
  void Fail() {
    calls.push_back("Fail");
    throw std::runtime_error("handler broke");
  }
  std::vector<std::string> calls;
};

class EventsTest : public ::testing::Test {
 protected:
  ManualClock clock;
  fakes::CapturingLog log;
  // Declared after clock and log because members are built in this order and destroyed in reverse,
  // so both outlive the engine that is given them.
  Engine engine{clock, log};
  Target* first = nullptr;
  Target* second = nullptr;

  void SetUp() override {
    engine.RegisterScene("Main", [&](Engine& e) {
      first = &e.CreateObject("1").AddComponent<Target>();
      second = &e.CreateObject("2").AddComponent<Target>();
    });
    // Runs the builder above, which fills first and second; the test bodies dereference both.
    engine.LoadScene(0);
  }
};

TEST_F(EventsTest, HandlersAreEqualBySameObjectAndSameMethod) {
  EXPECT_EQ(Handler<>::Bind(first, &Target::A), Handler<>::Bind(first, &Target::A));
  // A and B have the same pointer-to-member type, so only the stored method bytes tell these two
  // handlers apart.
  EXPECT_FALSE(Handler<>::Bind(first, &Target::A) == Handler<>::Bind(first, &Target::B));
  EXPECT_FALSE(Handler<>::Bind(first, &Target::A) == Handler<>::Bind(second, &Target::A));
}

TEST_F(EventsTest, RaiseCallsInSubscriptionOrderAndUnsubscribeRemovesTheLatestEqualEntry) {
  Event<> event;
  EXPECT_FALSE(event.HasSubscribers());
  event.Subscribe(Handler<>::Bind(first, &Target::A));
  event.Subscribe(Handler<>::Bind(first, &Target::B));
  event.Subscribe(Handler<>::Bind(first, &Target::A));
  event.Raise();
  EXPECT_EQ(first->calls, (std::vector<std::string>{"A", "B", "A"}));

  first->calls.clear();
  // The list A, B, A loses its last entry and becomes A, B. Removing the first match instead would
  // leave B, A, which the order check below would catch.
  event.Unsubscribe(Handler<>::Bind(first, &Target::A));
  event.Unsubscribe(Handler<>::Bind(second, &Target::A));  // not subscribed: no change
  EXPECT_EQ(event.SubscriberCount(), 2u);
  event.Raise();
  EXPECT_EQ(first->calls, (std::vector<std::string>{"A", "B"}));
}

TEST_F(EventsTest, RaiseWorksOnOneSnapshotEvenWhenAHandlerChangesTheList) {
  Event<> event;
  // The event's address serves only as the function's identity. Subscribing here swaps in a new
  // list of three while the raise keeps iterating over its old list of two.
  event.Subscribe(Handler<>::FromFunction(
      &event, [&] { event.Subscribe(Handler<>::Bind(second, &Target::A)); }));
  event.Subscribe(Handler<>::Bind(first, &Target::A));
  event.Raise();
  EXPECT_EQ(first->calls.size(), 1u);
  EXPECT_TRUE(second->calls.empty());  // added during the raise: not in its snapshot
  EXPECT_EQ(event.SubscriberCount(), 3u);
}

TEST_F(EventsTest, AThrowingHandlerEndsOnlyItselfAndIsLogged) {
  Event<> event;
  event.Subscribe(Handler<>::Bind(first, &Target::Fail));
  event.Subscribe(Handler<>::Bind(second, &Target::A));
  event.Subscribe(Handler<>::Bind(first, &Target::Fail));
  EXPECT_NO_THROW(event.Raise());
  EXPECT_EQ(first->calls, (std::vector<std::string>{"Fail", "Fail"}));
  EXPECT_EQ(second->calls, std::vector<std::string>{"A"});
  EXPECT_EQ(log.Messages(LogLevel::Error),
            (std::vector<std::string>{"handler broke", "handler broke"}));
}

TEST_F(EventsTest, AThrowingFunctionReachesTheCallerOnlyAfterEveryOtherHandlerRan) {
  Event<> event;
  // Only the addresses of these two are used, to give the functions distinct identities.
  int firstIdentity = 0;
  int lastIdentity = 0;
  event.Subscribe(
      Handler<>::FromFunction(&firstIdentity, [] { throw std::runtime_error("function broke"); }));
  event.Subscribe(Handler<>::Bind(second, &Target::A));
  // A logic_error is not a runtime_error, so if this later error were the one rethrown, the catch
  // below would not match and the test would fail.
  event.Subscribe(Handler<>::FromFunction(&lastIdentity,
                                          [] { throw std::logic_error("later function broke"); }));
  event.Subscribe(Handler<>::Bind(first, &Target::B));
  try {
    event.Raise();
    ADD_FAILURE() << "the function's error should reach the caller";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "function broke");  // the first one
  }
  EXPECT_EQ(second->calls, std::vector<std::string>{"A"});
  EXPECT_EQ(first->calls, std::vector<std::string>{"B"});
  EXPECT_TRUE(log.Messages(LogLevel::Error).empty()) << "the caller handles it, not the log";
}

TEST_F(EventsTest, ConcurrentSubscribersLoseNoChange) {
  Event<int> event;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  // Sized once before the threads start, so the element addresses used as identities stay valid
  // and differ per thread.
  std::vector<int> identities(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread adds its handler kPerThread times and removes it half as often.
      auto handler = Handler<int>::FromFunction(&identities[t], [](int) {});
      for (int i = 0; i < kPerThread; ++i) {
        event.Subscribe(handler);
        // Odd values of i remove one entry, so 200 additions and 100 removals leave 100 per
        // thread, or 800 in all.
        if (i % 2 == 1) event.Unsubscribe(handler);
      }
    });
  }
  // Raises while the lists are being replaced, so reading a snapshot overlaps with the writers'
  // swaps.
  std::thread raiser([&] {
    for (int i = 0; i < 100; ++i) event.Raise(i);
  });
  for (auto& thread : threads) thread.join();
  raiser.join();
  EXPECT_EQ(event.SubscriberCount(), static_cast<std::size_t>(kThreads * kPerThread / 2));
}

}  // namespace
}  // namespace quillfen
