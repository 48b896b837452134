/*
 * Drives the engine with a hand-stepped clock and checks, through a shared journal of strings,
 * which notifications reach components and in what order. Tests typically register a builder, load
 * its scene, which happens inside LoadScene as no step is open, then run frames and compare what
 * was written since the last Take. Small components act as probes: some record, others start
 * routines, request loads, throw or destroy themselves. Counted makes released coroutine frames
 * visible, and the capturing log shows the errors that the engine absorbed.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ui.h"
#include "fakes/capturing_log.h"

namespace quillfen {
namespace {

using Journal = std::vector<std::string>;

// Writes every notification it gets into a shared journal as "<name>.<what>".
class Recorder : public Component {
 public:
  Recorder(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  void OnCreated() override { Note("created"); }
  void OnStarted() override { Note("started"); }
  void OnDestroyed() override { Note("destroyed"); }
  void OnFrame(double) override { Note("frame"); }
  void OnFocusChanged(bool hasFocus) override { Note(hasFocus ? "focus" : "blur"); }
  void OnAppQuit() override { Note("quit"); }
  void Note(const std::string& what) { journal_.push_back(name_ + "." + what); }

 private:
  Journal& journal_;
  std::string name_;
};

// Counts live instances, so a test can see that a routine's frame was released.
struct Counted {
  static inline int alive = 0;
  Counted() { ++alive; }
  // Copies are counted as well, so that the decrement in each destructor has its increment.
  Counted(const Counted&) { ++alive; }
  ~Counted() { --alive; }
};

class EngineTest : public ::testing::Test {
 protected:
  Journal journal;  // outlives the engine, whose teardown still reports
  ManualClock clock;
  fakes::CapturingLog log;
  Engine engine{clock, log};

  void Frame(double seconds = 1.0 / 60) {
    clock.Advance(seconds);
    engine.RunFrame();
  }
  Journal Take() { return std::exchange(journal, {}); }
};

TEST_F(EngineTest, CreatesAndStartsInHierarchyOrderSkippingInactiveObjects) {
  engine.RegisterScene("Main", [&](Engine& e) {
    auto& a = e.CreateObject("A");
    a.AddComponent<Recorder>(journal, "a1");
    a.AddComponent<Recorder>(journal, "a2");
    auto& child = e.CreateObject("A/child", &a);
    child.AddComponent<Recorder>(journal, "child");
    auto& hidden = e.CreateObject("Hidden");
    hidden.AddComponent<Recorder>(journal, "hidden");
    // Done while the scene is being built, so the component stays uncreated and no line of hidden
    // appears below.
    hidden.SetActive(false);
    e.CreateObject("B").AddComponent<Recorder>(journal, "b");
  });
  engine.LoadScene("Main");
  // All four creations come before the first start, and the child follows both components of its
  // parent: creation and start are two separate walks over the tree.
  EXPECT_EQ(Take(), (Journal{"a1.created", "a2.created", "child.created", "b.created", "a1.started",
                             "a2.started", "child.started", "b.started"}));

  Frame();
  EXPECT_EQ(Take(), (Journal{"a1.frame", "a2.frame", "child.frame", "b.frame"}));

  EXPECT_EQ(engine.Find("Hidden"), nullptr);  // inactive objects are not found by name
}

TEST_F(EngineTest, ActivatedObjectIsCreatedAtOnceAndStartsNextFrame) {
  SceneObject* hidden = nullptr;
  engine.RegisterScene("Main", [&](Engine& e) {
    auto& root = e.CreateObject("Root");
    hidden = &e.CreateObject("Hidden", &root);
    hidden->AddComponent<Recorder>(journal, "hidden");
    hidden->SetActive(false);
  });
  engine.LoadScene(0);
  EXPECT_EQ(Take(), Journal{});
  EXPECT_EQ(engine.Find("Root")->FindChild("Hidden"), hidden);  // children: active or not

  // Outside a build, activation creates the component inside the call, with no start. The next
  // frame's start pass runs ahead of its OnFrame pass, so started and frame arrive together.
  hidden->SetActive(true);
  EXPECT_EQ(Take(), Journal{"hidden.created"});
  Frame();
  EXPECT_EQ(Take(), (Journal{"hidden.started", "hidden.frame"}));
}

// A component whose routine is described by a table row.
class Waiter : public Component {
 public:
  // The body is a function taking the component, so one class serves all rows. The coroutine keeps
  // the reference, and the engine ends it with its owner.
  Waiter(Journal& journal, std::function<Routine(Waiter&)> body)
      : journal_(journal), body_(std::move(body)) {}
  void OnStarted() override { StartRoutine(body_(*this)); }
  Journal& journal_;

 private:
  std::function<Routine(Waiter&)> body_;
};

Routine OneFrameTwice(Waiter& self) {
  self.journal_.push_back("step1");
  co_await WaitForFrame();
  self.journal_.push_back("step2");
  co_await WaitForFrame();
  self.journal_.push_back("step3");
}

Routine ThreeSeconds(Waiter& self) {
  self.journal_.push_back("step1");
  // Begun at engine time 0, before the first frame, so the wait is over once time reaches 3.0.
  co_await WaitForSeconds(3.0);
  self.journal_.push_back("step2");
}

Routine ThrowsAfterAFrame(Waiter& self) {
  self.journal_.push_back("step1");
  co_await WaitForFrame();
  throw std::runtime_error("routine broke");
  self.journal_.push_back("never");
}

TEST_F(EngineTest, RoutineStepsFollowTheirWaitsFrameByFrame) {
  struct Case {
    const char* name;
    Routine (*body)(Waiter&);
    std::vector<double> frameSeconds;  // how far each frame advances the clock
    std::vector<Journal> afterEach;    // index 0: right after the scene load
  };
  // In the 3 s row the time after the frames is 1.0, 2.0, 2.999, 3.0 and 4.0. The fourth frame
  // just meets the limit and writes step2; the fifth shows that the finished routine writes
  // nothing more. Each row has one more journal than frames, for the load.
  const Case cases[] = {
      {"one-frame waits resume on the next frame only",
       OneFrameTwice,
       {0.016, 0.016, 0.016},
       {{"step1"}, {"step2"}, {"step3"}, {}}},
      {"a 3 s wait resumes on the first frame at or after 3 s",
       ThreeSeconds,
       {1.0, 1.0, 0.999, 0.001, 1},
       {{"step1"}, {}, {}, {}, {"step2"}, {}}},
      {"an error ends the routine, logged", ThrowsAfterAFrame, {0.016, 0.016}, {{"step1"}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh locals hide the fixture's members, so each row begins at time 0 with an empty log.
    Journal journal;
    ManualClock clock;
    fakes::CapturingLog log;
    Engine engine(clock, log);
    engine.RegisterScene("Main", [&](Engine& e) {
      e.CreateObject("W").AddComponent<Waiter>(journal, c.body);
      e.CreateObject("Other").AddComponent<Recorder>(journal, "other");
    });
    engine.LoadScene(0);
    std::erase_if(journal, [](const std::string& s) { return s.starts_with("other."); });
    EXPECT_EQ(journal, c.afterEach[0]);
    for (std::size_t i = 0; i < c.frameSeconds.size(); ++i) {
      journal.clear();
      clock.Advance(c.frameSeconds[i]);
      engine.RunFrame();
      // The app goes on: the other component still gets its frames.
      EXPECT_EQ(std::count(journal.begin(), journal.end(), "other.frame"), 1);
      std::erase_if(journal, [](const std::string& s) { return s.starts_with("other."); });
      EXPECT_EQ(journal, c.afterEach[i + 1]) << "frame " << i + 1;
    }
    if (c.body == ThrowsAfterAFrame) {
      EXPECT_EQ(log.Messages(LogLevel::Error), std::vector<std::string>{"routine broke"});
    } else {
      EXPECT_TRUE(log.Lines().empty());
    }
  }
}

TEST_F(EngineTest, RoutineStartedDuringAFrameDoesNotResumeInThatFrame) {
  class Late : public Component {
   public:
    explicit Late(Journal& j) : journal(j) {}
    void OnFrame(double) override {
      // StartRoutine is called in the OnFrame pass, ahead of the resume pass of the same frame. In
      // frame 1 the wait notes frame 1, and 1 <= 1 holds it back; in frame 2 that test fails and
      // the second step runs.
      if (!started) {
        started = true;
        StartRoutine(Body());
      }
    }
    Routine Body() {
      journal.push_back("first");
      co_await WaitForFrame();
      journal.push_back("second");
    }
    Journal& journal;
    bool started = false;
  };
  engine.RegisterScene("Main", [&](Engine& e) { e.CreateObject("L").AddComponent<Late>(journal); });
  engine.LoadScene(0);
  Frame();
  EXPECT_EQ(Take(), Journal{"first"});
  Frame();
  EXPECT_EQ(Take(), Journal{"second"});
}

class Holder : public Component {
 public:
  explicit Holder(Journal& j) : journal(j) {}
  void OnStarted() override { StartRoutine(Hold()); }
  Routine Hold() {
    // Lives in the coroutine frame. The loop below does not end by itself, so the count drops when
    // the engine destroys the frame.
    Counted held;
    journal.push_back("holding");
    for (;;) co_await WaitForFrame();
  }
  Journal& journal;
};

class Loader : public Component {
 public:
  Loader(Journal& j, std::string next) : journal(j), next_(std::move(next)) {}
  void OnFrame(double) override {
    if (fired_) return;
    fired_ = true;
    engine().LoadScene(next_);
    journal.push_back("load requested");  // the load waits for this step to end
  }
  Journal& journal;

 private:
  std::string next_;
  bool fired_ = false;
};

TEST_F(EngineTest, SceneLoadAfterTheStepDestroysWhatDoesNotSurviveAndStopsItsRoutines) {
  engine.RegisterScene("First", [&](Engine& e) {
    auto& keeper = e.CreateObject("Keeper");
    keeper.AddComponent<Recorder>(journal, "keeper");
    keeper.AddComponent<Holder>(journal);
    keeper.SurviveSceneChanges();
    auto& gone = e.CreateObject("Gone");
    gone.AddComponent<Recorder>(journal, "gone");
    gone.AddComponent<Holder>(journal);
    gone.AddComponent<Loader>(journal, "Second");
  });
  engine.RegisterScene(
      "Second", [&](Engine& e) { e.CreateObject("New").AddComponent<Recorder>(journal, "new"); });
  engine.LoadScene("First");
  // One for each Holder, Keeper's and Gone's, both suspended in their first wait.
  EXPECT_EQ(Counted::alive, 2);
  Take();

  Frame();
  // The journal shows the order of a load: the frame's callbacks finish, the old object is
  // destroyed, then the new scene is created and started. The new component gets no frame, as this
  // frame's OnFrame pass is over.
  EXPECT_EQ(Take(), (Journal{"keeper.frame", "gone.frame", "load requested", "gone.destroyed",
                             "new.created", "new.started"}));
  EXPECT_EQ(Counted::alive, 1);  // the destroyed object's routine released what it held
  EXPECT_EQ(engine.Find("Gone"), nullptr);
  ASSERT_NE(engine.Find("Keeper"), nullptr);
  EXPECT_EQ(engine.activeSceneName(), "Second");
  EXPECT_EQ(engine.activeSceneIndex(), 1);

  Frame();
  // No second created or started for Keeper: its component is past those stages.
  EXPECT_EQ(Take(), (Journal{"keeper.frame", "new.frame"}));
}

class Listener : public Component {
 public:
  Listener(Journal& j, Event<int>& event) : journal(j), event_(event) {}
  // The component does not unsubscribe; its handler falls silent when the component's life
  // expires.
  void OnStarted() override { event_.Subscribe(Handler<int>::Bind(this, &Listener::Heard)); }
  void Heard(int value) { journal.push_back("heard " + std::to_string(value)); }
  Journal& journal;

 private:
  Event<int>& event_;
};

TEST_F(EngineTest, DestroyedComponentIsNeverNotifiedOrCalledAgain) {
  Event<int> event;
  Recorder* recorder = nullptr;
  Listener* listener = nullptr;
  engine.RegisterScene("Main", [&](Engine& e) {
    auto& object = e.CreateObject("O");
    recorder = &object.AddComponent<Recorder>(journal, "r");
    listener = &object.AddComponent<Listener>(journal, event);
    object.AddComponent<Holder>(journal);
  });
  engine.LoadScene(0);
  event.Raise(1);
  Take();

  engine.Destroy(*recorder);
  engine.Destroy(*listener);
  EXPECT_EQ(Take(), Journal{"r.destroyed"});
  // No step has run since the two Destroy calls, so the listener is still in memory; it stays
  // silent because its life has expired.
  event.Raise(2);
  Frame();
  engine.NotifyFocusChanged(false);
  engine.NotifyAppQuit();
  EXPECT_EQ(Take(), Journal{});
  EXPECT_EQ(Counted::alive, 1);  // the Holder on the same object lives on
}

class Single : public Component {
 public:
  explicit Single(Journal& j) : journal(j) {}
  void OnCreated() override {
    // The static pointer outlives a scene load, so the copy built by the second load finds the
    // surviving first one and destroys itself before it would be marked to survive.
    if (instance && instance != this && !instance->IsDestroyed()) {
      Destroy();
      return;
    }
    instance = this;
    object().SurviveSceneChanges();
  }
  void OnStarted() override { journal.push_back("started"); }
  void OnDestroyed() override { journal.push_back("destroyed"); }
  static inline Single* instance = nullptr;
  Journal& journal;
};

TEST_F(EngineTest, SingletonDestroyingItselfInItsCreationStepGetsNoStart) {
  engine.RegisterScene("Login",
                       [&](Engine& e) { e.CreateObject("S").AddComponent<Single>(journal); });
  engine.LoadScene(0);
  Single* first = Single::instance;
  engine.LoadScene(0);
  // The second component was in the Created stage when it destroyed itself, so it gets
  // OnDestroyed, while the start walk passes it over. The started line comes from the first.
  EXPECT_EQ(Take(), (Journal{"started", "destroyed"}));
  EXPECT_EQ(Single::instance, first);
  EXPECT_FALSE(first->IsDestroyed());
  // The object goes with the engine after the test, and the static must not keep pointing at it.
  Single::instance = nullptr;
}

TEST_F(EngineTest, WhatABuilderAddsUnderASurvivorIsCreatedStartedAndFramedInHierarchyOrder) {
  engine.RegisterScene("First", [&](Engine& e) {
    auto& keeper = e.CreateObject("Keeper");
    keeper.AddComponent<Recorder>(journal, "keeper");
    keeper.SurviveSceneChanges();
    auto& dormant = e.CreateObject("Dormant", &keeper);
    dormant.AddComponent<Recorder>(journal, "dormant");
    dormant.SetActive(false);
  });
  // Loaded while Keeper lives on: a component on it, a child under it, and the
  // activation of its dormant child, around a root of its own.
  engine.RegisterScene("Second", [&](Engine& e) {
    e.CreateObject("Before").AddComponent<Recorder>(journal, "before");
    auto& keeper = *e.Find("Keeper");
    keeper.AddComponent<Recorder>(journal, "keeper+");
    e.CreateObject("Added", &keeper).AddComponent<Recorder>(journal, "added");
    keeper.FindChild("Dormant")->SetActive(true);
  });
  engine.LoadScene("First");
  Frame();
  Take();

  engine.LoadScene("Second");
  // Keeper has been a root since the first load, so its subtree is walked ahead of Before, which
  // this builder made first. Dormant precedes Added as the older child. The recorder already on
  // Keeper is not created or started again.
  EXPECT_EQ(Take(),
            (Journal{"keeper+.created", "dormant.created", "added.created", "before.created",
                     "keeper+.started", "dormant.started", "added.started", "before.started"}));
  Frame();
  EXPECT_EQ(Take(), (Journal{"keeper.frame", "keeper+.frame", "dormant.frame", "added.frame",
                             "before.frame"}));
}

TEST_F(EngineTest, TeardownAlsoDestroysWhatADestroyedNotificationCreates) {
  class Spawner : public Component {
   public:
    explicit Spawner(Journal& j) : journal(j) {}
    void OnDestroyed() override {
      // Even during teardown the new object is appended to the roots and its component created at
      // once; the destructor's index loop then comes to it. No frame follows, so it is not
      // started.
      engine().CreateObject("Late").AddComponent<Recorder>(journal, "late");
    }
    Journal& journal;
  };
  // Declared outside the block, because the engine's destructor still writes to it.
  Journal seen;
  {
    ManualClock clock;
    fakes::CapturingLog log;
    Engine local(clock, log);
    local.RegisterScene("Main",
                        [&](Engine& e) { e.CreateObject("S").AddComponent<Spawner>(seen); });
    local.LoadScene(0);
  }
  EXPECT_EQ(seen, (Journal{"late.created", "late.destroyed"}));
}

TEST_F(EngineTest, TasksPostedDuringAFrameWaitForTheNextEvenWhenATaskThrows) {
  engine.RegisterScene("Main", [](Engine&) {});
  engine.LoadScene(0);
  auto& queue = engine.mainThread();
  std::function<void()> again = [&] {
    journal.push_back("again");
    // Posted before the throw, so the task has queued its successor when it fails. If tasks ran in
    // the same frame as their posting, lines would pile up until the bound stops them.
    if (journal.size() < 10) queue.Post(again);  // bounded, so a broken queue still ends
    throw std::runtime_error("again broke");
  };
  queue.Post([&] {
    journal.push_back("first");
    queue.Post(again);
    throw std::runtime_error("first broke");
  });
  queue.Post([&] { journal.push_back("second"); });

  Frame();
  // The second task runs although the first threw, and again, posted while the queue was being
  // run, waits for the next frame.
  EXPECT_EQ(Take(), (Journal{"first", "second"}));
  Frame();
  EXPECT_EQ(Take(), Journal{"again"});
  Frame();
  EXPECT_EQ(Take(), Journal{"again"});
  EXPECT_EQ(log.Messages(LogLevel::Error),
            (std::vector<std::string>{"first broke", "again broke", "again broke"}));
}

TEST_F(EngineTest, ErrorsInCallbacksAndHandlersAreLoggedAndTheFrameGoesOn) {
  class Faulty : public Component {
    // The throw leaves the component started, so OnFrame is still called on it.
    void OnStarted() override { throw std::runtime_error("start broke"); }
    void OnFrame(double) override { throw std::runtime_error("frame broke"); }
  };
  engine.RegisterScene("Main", [&](Engine& e) {
    e.CreateObject("F").AddComponent<Faulty>();
    e.CreateObject("R").AddComponent<Recorder>(journal, "r");
  });
  engine.LoadScene(0);
  Frame();
  engine.RunHandler([] { throw std::runtime_error("handler broke"); });
  engine.mainThread().Post([] { throw std::runtime_error("task broke"); });
  Frame();
  // Frame 1 logs the frame error after the one from the load. In frame 2 the posted task runs
  // ahead of the OnFrame pass, so its error precedes the second frame error.
  EXPECT_EQ(log.Messages(LogLevel::Error),
            (std::vector<std::string>{"start broke", "frame broke", "handler broke", "task broke",
                                      "frame broke"}));
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "r.frame"), 2);
}

TEST_F(EngineTest, FocusAndQuitReachEveryLiveComponentAndLookupsFindActiveOnes) {
  engine.RegisterScene("Main", [&](Engine& e) {
    e.CreateObject("A").AddComponent<Recorder>(journal, "a");
    auto& off = e.CreateObject("Off");
    // This Text comes earlier in the tree than the shown one, so finding the shown one proves that
    // the lookup skips inactive objects.
    off.AddComponent<Text>().text = "hidden";
    off.SetActive(false);
    e.CreateObject("T").AddComponent<Text>().text = "shown";
  });
  engine.LoadScene(0);
  Take();
  engine.NotifyFocusChanged(false);
  engine.NotifyFocusChanged(true);
  engine.NotifyAppQuit();
  EXPECT_EQ(Take(), (Journal{"a.blur", "a.focus", "a.quit"}));
  ASSERT_NE(engine.FindFirstActive<Text>(), nullptr);
  EXPECT_EQ(engine.FindFirstActive<Text>()->text, "shown");
  EXPECT_EQ(engine.Find("Off"), nullptr);
}

TEST_F(EngineTest, ButtonRunsItsHandlersOnlyWhenInteractable) {
  Listener* listener = nullptr;
  Event<int> unused;
  Button* button = nullptr;
  InteractivityGroup* group = nullptr;
  engine.RegisterScene("Main", [&](Engine& e) {
    auto& panel = e.CreateObject("Panel");
    group = &panel.AddComponent<InteractivityGroup>();
    auto& b = e.CreateObject("Button", &panel);
    button = &b.AddComponent<Button>();
    listener = &b.AddComponent<Listener>(journal, unused);
  });
  engine.LoadScene(0);
  button->onClick.push_back(Handler<>::FromFunction(listener, [&] { listener->Heard(7); }));
  EXPECT_TRUE(button->Click());
  // The group sits on the parent object, so this also checks that a button heeds a group above it.
  group->interactable = false;
  EXPECT_FALSE(button->Click());
  EXPECT_EQ(Take(), Journal{"heard 7"});
}

TEST_F(EngineTest, LayoutSizeChangeNotifiesTheObjectsComponents) {
  class Watcher : public Component {
   public:
    void OnLayoutSizeChanged() override { ++changes; }
    int changes = 0;
  };
  LayoutRect* rect = nullptr;
  Watcher* watcher = nullptr;
  engine.RegisterScene("Main", [&](Engine& e) {
    auto& canvas = e.CreateObject("Canvas");
    rect = &canvas.AddComponent<LayoutRect>();
    watcher = &canvas.AddComponent<Watcher>();
  });
  engine.LoadScene(0);
  rect->SetSize({1080, 1920});
  rect->SetSize({1080, 1920});
  rect->SetSize({1920, 1080});
  // Three calls, two changes: the repeated 1080 by 1920 leaves the size as it was and notifies
  // nobody.
  EXPECT_EQ(watcher->changes, 2);
}

TEST_F(EngineTest, UnknownSceneIsAClearError) {
  // No scene is registered here, so both the name and the index fail before a load is requested.
  EXPECT_THROW(engine.LoadScene("Nowhere"), std::invalid_argument);
  EXPECT_THROW(engine.LoadScene(3), std::invalid_argument);
}

}  // namespace
}  // namespace quillfen
