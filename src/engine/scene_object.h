#pragma once
// An object of a scene: a name, an active flag, a parent, children and components.
//   auto& controller = engine.CreateObject("Controller");
//   auto& api = controller.AddComponent<MistlarkAPI>(http, prefs, log);

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/component.h"

namespace quillfen {

class Engine;

struct Vector3 {
  float x = 0, y = 0, z = 0;
  bool operator==(const Vector3&) const = default;
};

class SceneObject {
 public:
  SceneObject(const SceneObject&) = delete;
  SceneObject& operator=(const SceneObject&) = delete;

  const std::string& name() const { return name_; }
  Engine& engine() const { return *engine_; }
  SceneObject* parent() const { return parent_; }
  bool IsDestroyed() const { return destroyed_; }

  bool activeSelf() const { return active_; }
  bool IsActiveInHierarchy() const;
  // Activating creates the components that were never created; they start at the
  // start of the next frame (or with the scene that is loading).
  void SetActive(bool active);

  // Direct child by name, active or not.
  SceneObject* FindChild(const std::string& name) const;
  std::vector<SceneObject*> Children() const;

  // A component added at run time to an active object is created at once.
  template <typename T, typename... A>
  T& AddComponent(A&&... args) {
    static_assert(std::is_base_of_v<Component, T>);
    auto component = std::make_unique<T>(std::forward<A>(args)...);
    T& ref = *component;
    Attach(std::move(component));
    return ref;
  }

  // First component of type T on this object, active or not, not destroyed.
  template <typename T>
  T* GetComponent() const {
    for (const auto& c : components_) {
      if (c->IsDestroyed()) continue;
      if (auto* typed = dynamic_cast<T*>(c.get())) return typed;
    }
    return nullptr;
  }
  // First component of type T on this object or its descendants, active or not.
  template <typename T>
  T* GetComponentInChildren() const {
    if (auto* found = GetComponent<T>()) return found;
    for (const auto& child : children_) {
      if (child->destroyed_) continue;
      if (auto* found = child->GetComponentInChildren<T>()) return found;
    }
    return nullptr;
  }

  // Marks the root of this object to live on across scene loads.
  void SurviveSceneChanges();
  bool SurvivesSceneChanges() const;

  Vector3 eulerAngles;  // the transform's rotation, in degrees

 private:
  friend class Engine;
  SceneObject(Engine& engine, std::string name, SceneObject* parent);
  void Attach(std::unique_ptr<Component> component);

  Engine* engine_;
  std::string name_;
  SceneObject* parent_;
  bool active_ = true;
  bool destroyed_ = false;
  bool survives_ = false;
  std::vector<std::unique_ptr<SceneObject>> children_;
  std::vector<std::unique_ptr<Component>> components_;
};

}  // namespace quillfen
