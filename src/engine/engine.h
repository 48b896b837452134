#pragma once
// The scene and component model with its frame loop.
//   Engine engine(clock, log);
//   engine.RegisterScene("Login", BuildLoginScene);   // build index 0
//   engine.LoadScene(0);
//   for (;;) engine.RunFrame();
// A frame runs, in order: tasks posted to the main thread, pending starts, per-frame
// callbacks, resumption of routines whose wait is over, then a requested scene load.
// An exception that escapes a notification, a handler or a routine step is logged at
// error level and ends only that call or routine.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/component.h"
#include "engine/main_thread_queue.h"
#include "engine/routine.h"
#include "engine/scene_object.h"
#include "platform/log.h"

namespace quillfen {

class Engine {
 public:
  using SceneBuilder = std::function<void(Engine&)>;

  Engine(Clock& clock, Log& log);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Destroys every object, survivors included, with their notifications.
  ~Engine();

  // Build indexes follow the order of registration, from 0.
  void RegisterScene(std::string name, SceneBuilder builder);
  // Takes effect after the current step, or at once when called outside any step.
  // An unknown name or index throws InvalidArgumentError.
  void LoadScene(const std::string& name);
  void LoadScene(int buildIndex);
  const std::string& activeSceneName() const { return activeSceneName_; }
  int activeSceneIndex() const { return activeSceneIndex_; }

  // Scene builders create their objects with this; so can components at run time.
  SceneObject& CreateObject(std::string name, SceneObject* parent = nullptr);
  void Destroy(SceneObject& object);
  void Destroy(Component& component);

  // Active objects only, depth first across every loaded object.
  SceneObject* Find(const std::string& name) const;
  // The objects without a parent, active or not, in creation order; destroyed ones left out.
  std::vector<SceneObject*> Roots() const;
  template <typename T>
  T* FindFirstActive() const {
    T* found = nullptr;
    VisitActive([&](Component& c) {
      if (!found && c.IsCreated()) found = dynamic_cast<T*>(&c);
    });
    return found;
  }

  void RunFrame();
  void NotifyFocusChanged(bool hasFocus);
  void NotifyAppQuit();
  // Sent to the components of one object, as its layout rectangle changes size.
  void NotifyLayoutSizeChanged(SceneObject& object);

  // Runs a control handler (a button's, a web view's) the way the frame loop runs
  // every callback: its exception is logged, and a scene load it asks for follows it.
  void RunHandler(const std::function<void()>& handler);

  double time() const { return time_; }
  double deltaTime() const { return deltaTime_; }
  std::uint64_t frameCount() const { return frame_; }
  MainThreadQueue& mainThread() { return mainThread_; }
  Log& log() const { return log_; }

 private:
  friend class Component;
  friend class SceneObject;
  struct RoutineEntry;
  struct Scene {
    std::string name;
    SceneBuilder builder;
  };
  class Step;

  void StartRoutine(Component& owner, Routine routine);
  void Resume(RoutineEntry& entry);
  void StopRoutinesOf(const Component& owner);
  void Create(Component& component);
  void Start(Component& component);
  void CreateSubtree(SceneObject& object);
  void Guard(const char* what, const std::function<void()>& call);
  void LogError(const std::exception_ptr& error, const char* what);
  // Every created component that is not destroyed, on active objects or not, in hierarchy order.
  void NotifyLive(const char* what, const std::function<void(Component&)>& notify);
  void VisitObjects(const std::function<void(SceneObject&)>& visit) const;
  void VisitActive(const std::function<void(Component&)>& visit) const;
  std::vector<Component*> ActiveComponents() const;
  void Settle();
  void ApplySceneLoad(int buildIndex);
  void Sweep();

  Clock& clock_;
  Log& log_;
  MainThreadQueue mainThread_;
  double origin_;
  double time_ = 0;
  double deltaTime_ = 0;
  std::uint64_t frame_ = 0;
  int depth_ = 0;
  bool building_ = false;
  bool needsSweep_ = false;
  std::optional<int> pendingLoad_;
  std::string activeSceneName_;
  int activeSceneIndex_ = -1;
  std::vector<Scene> scenes_;
  std::vector<std::unique_ptr<SceneObject>> roots_;
  std::vector<std::unique_ptr<RoutineEntry>> routines_;
};

}  // namespace quillfen
