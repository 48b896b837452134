#pragma once
// The base of every scene component. The engine calls the notifications below;
// a component never calls them itself.
//   class Splash : public Component {
//     void OnStarted() override { StartRoutine(Wait()); }
//   };

#include <memory>

#include "engine/routine.h"

namespace quillfen {

class Engine;
class SceneObject;

class Component {
 public:
  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component() = default;

  SceneObject& object() const { return *object_; }
  Engine& engine() const;

  bool IsCreated() const { return stage_ != Stage::Constructed && stage_ != Stage::Destroyed; }
  bool IsStarted() const { return stage_ == Stage::Started; }
  bool IsDestroyed() const { return stage_ == Stage::Destroyed; }

  // Runs the routine's first step at once; the frame loop drives the rest until
  // it ends or this component is destroyed.
  void StartRoutine(Routine routine);

  // Destroys this component at once (the memory goes at the end of the step).
  void Destroy();

 protected:
  virtual void OnCreated() {}
  virtual void OnStarted() {}
  virtual void OnDestroyed() {}
  virtual void OnFrame(double /*deltaSeconds*/) {}
  virtual void OnFocusChanged(bool /*hasFocus*/) {}
  virtual void OnAppQuit() {}
  virtual void OnLayoutSizeChanged() {}

 private:
  friend class Engine;
  friend class SceneObject;
  friend std::weak_ptr<const void> LifeOf(const Component& component);

  enum class Stage { Constructed, Created, Started, Destroyed };
  Stage stage_ = Stage::Constructed;
  SceneObject* object_ = nullptr;
  // Expires when the component is destroyed; handlers hold it weakly.
  std::shared_ptr<const int> life_ = std::make_shared<const int>(0);
};

}  // namespace quillfen
