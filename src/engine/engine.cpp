/*
 * Runs the scene tree: objects own components and child objects, and the engine takes components
 * through creation, start, frames and destruction. RunFrame, notifications and handlers open a
 * Step; closing the outermost one applies a requested scene load and frees what was destroyed.
 * Destruction thus has two phases: Destroy marks and notifies at once, while Sweep erases later,
 * so pointers taken during a step stay usable until it ends. Callbacks may add or destroy objects
 * in the middle of a walk, which is why loops over them go by index or over a snapshot.
 */
#include "engine/engine.h"

#include <algorithm>
#include <exception>

#include "platform/errors.h"
#include "platform/http_request.h"

namespace quillfen {

// Held by unique_ptr, so the reference that Resume works on stays valid when a running step starts
// another routine and routines_ grows.
struct Engine::RoutineEntry {
  Component* owner;
  Routine routine;
  bool running = false;
  bool ended = false;
};

// Marks a call from outside the engine's own dispatch. When the outermost one
// returns, a requested scene load happens and destroyed objects are freed.
class Engine::Step {
 public:
  explicit Step(Engine& engine) : engine_(engine) { ++engine_.depth_; }
  ~Step() {
    // Nested steps just lower the count: a LoadScene called from OnFrame goes from 2 back to 1,
    // and the load waits for RunFrame's own step to end.
    if (--engine_.depth_ == 0) engine_.Settle();
  }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  Engine& engine_;
};

namespace detail {
double EngineTime(const Engine& engine) { return engine.time(); }
std::uint64_t EngineFrame(const Engine& engine) { return engine.frameCount(); }
}  // namespace detail

Engine::Engine(Clock& clock, Log& log) : clock_(clock), log_(log), origin_(clock.Now()) {}

Engine::~Engine() {
  mainThread_.Shutdown();
  pendingLoad_.reset();
  ++depth_;  // no scene load may start from a destroyed notification now
  // An index loop: a destroyed notification may create objects, which go too.
  for (std::size_t i = 0; i < roots_.size(); ++i) Destroy(*roots_[i]);
  --depth_;
  // Routine frames go while the components they may refer to still exist; the objects follow.
  routines_.clear();
  roots_.clear();
}

void Engine::RegisterScene(std::string name, SceneBuilder builder) {
  scenes_.push_back({std::move(name), std::move(builder)});
}

void Engine::LoadScene(const std::string& name) {
  for (std::size_t i = 0; i < scenes_.size(); ++i) {
    if (scenes_[i].name == name) return LoadScene(static_cast<int>(i));
  }
  throw InvalidArgumentError("No scene named \"" + name + "\" is registered");
}

void Engine::LoadScene(int buildIndex) {
  if (buildIndex < 0 || buildIndex >= static_cast<int>(scenes_.size())) {
    throw InvalidArgumentError("No scene with build index " + std::to_string(buildIndex));
  }
  // Outside other steps this one is the outermost, so its end performs the load before LoadScene
  // returns. Inside one, a later request replaces an earlier one, as there is a single pending
  // index.
  Step step(*this);
  pendingLoad_ = buildIndex;
}

SceneObject& Engine::CreateObject(std::string name, SceneObject* parent) {
  std::unique_ptr<SceneObject> object(new SceneObject(*this, std::move(name), parent));
  SceneObject& ref = *object;
  (parent ? parent->children_ : roots_).push_back(std::move(object));
  return ref;
}

void Engine::Destroy(SceneObject& object) {
  if (object.destroyed_) return;
  object.destroyed_ = true;
  needsSweep_ = true;
  for (std::size_t i = 0; i < object.components_.size(); ++i) Destroy(*object.components_[i]);
  for (std::size_t i = 0; i < object.children_.size(); ++i) Destroy(*object.children_[i]);
}

void Engine::Destroy(Component& component) {
  if (component.IsDestroyed()) return;
  // Read before the stage changes, since IsCreated is false from then on. A component that never
  // got OnCreated gets no OnDestroyed either.
  const bool wasCreated = component.IsCreated();
  component.stage_ = Component::Stage::Destroyed;
  // Expires the weak references before OnDestroyed runs, so handlers bound to this component are
  // already dead by then.
  component.life_.reset();
  needsSweep_ = true;
  StopRoutinesOf(component);
  if (wasCreated) Guard("OnDestroyed", [&] { component.OnDestroyed(); });
}

SceneObject* Engine::Find(const std::string& name) const {
  SceneObject* found = nullptr;
  std::function<void(SceneObject&)> walk = [&](SceneObject& object) {
    // An inactive object hides its whole subtree, even children whose own flag is on. A parent is
    // tested before its children, and the first match wins.
    if (found || object.destroyed_ || !object.active_) return;
    if (object.name_ == name) {
      found = &object;
      return;
    }
    for (const auto& child : object.children_) walk(*child);
  };
  for (const auto& root : roots_) walk(*root);
  return found;
}

std::vector<SceneObject*> Engine::Roots() const {
  std::vector<SceneObject*> roots;
  for (const auto& root : roots_) {
    if (!root->destroyed_) roots.push_back(root.get());
  }
  return roots;
}

void Engine::RunFrame() {
  Step step(*this);
  const double now = clock_.Now() - origin_;
  deltaTime_ = now - time_;
  time_ = now;
  // Raised before the tasks and callbacks run, so a wait begun in this frame carries this number
  // and is held back by the sinceFrame test below.
  ++frame_;

  mainThread_.RunPending(
      [&](const std::exception_ptr& error) { LogError(error, "a main-thread task"); });

  // The snapshot's pointers outlast the loop, because Sweep waits for the step to end. The stage
  // test drops components destroyed meanwhile.
  for (Component* component : ActiveComponents()) {
    if (component->IsCreated() && !component->IsStarted()) Start(*component);
  }

  // Components added since the start loop are created but not started, so they get no OnFrame
  // until the next frame. Activity is tested again because an earlier OnFrame may have switched
  // the object off.
  for (Component* component : ActiveComponents()) {
    if (component->IsStarted() && component->object().IsActiveInHierarchy()) {
      Guard("OnFrame", [&] { component->OnFrame(deltaTime_); });
    }
  }

  // Fixed up front: routines started by a resumed one are appended past this count and left for
  // the next frame. Nothing is erased during the loop, so the indexes hold.
  const std::size_t count = routines_.size();
  for (std::size_t i = 0; i < count; ++i) {
    RoutineEntry& entry = *routines_[i];
    // An ended routine may have released its frame already, so its promise must not be read. The
    // owner's activity is not checked: routines of a deactivated object keep running.
    if (entry.ended) continue;
    const RoutineWait& wait = entry.routine.handle().promise().wait;
    if (frame_ <= wait.sinceFrame) continue;
    bool over = true;
    if (wait.kind == RoutineWait::Kind::Seconds) over = time_ >= wait.until;
    if (wait.kind == RoutineWait::Kind::Request) over = wait.request->IsDone();
    if (over) Resume(entry);
  }
}

void Engine::NotifyFocusChanged(bool hasFocus) {
  NotifyLive("OnFocusChanged", [&](Component& c) { c.OnFocusChanged(hasFocus); });
}

void Engine::NotifyAppQuit() {
  NotifyLive("OnAppQuit", [](Component& c) { c.OnAppQuit(); });
}

void Engine::NotifyLive(const char* what, const std::function<void(Component&)>& notify) {
  Step step(*this);
  // A snapshot first: a notification may add or destroy components.
  std::vector<Component*> live;
  VisitObjects([&](SceneObject& object) {
    for (const auto& c : object.components_) {
      if (c->IsCreated()) live.push_back(c.get());
    }
  });
  for (Component* c : live) {
    if (c->IsCreated()) Guard(what, [&] { notify(*c); });
  }
}

void Engine::NotifyLayoutSizeChanged(SceneObject& object) {
  Step step(*this);
  for (std::size_t i = 0; i < object.components_.size(); ++i) {
    Component& c = *object.components_[i];
    if (c.IsCreated()) Guard("OnLayoutSizeChanged", [&] { c.OnLayoutSizeChanged(); });
  }
}

void Engine::RunHandler(const std::function<void()>& handler) {
  Step step(*this);
  Guard("handler", handler);
}

void Engine::StartRoutine(Component& owner, Routine routine) {
  if (!routine.Valid() || owner.IsDestroyed()) return;
  Step step(*this);
  routine.handle().promise().engine = this;
  routines_.push_back(std::make_unique<RoutineEntry>(RoutineEntry{&owner, std::move(routine)}));
  Resume(*routines_.back());
}

void Engine::Resume(RoutineEntry& entry) {
  // Tells StopRoutinesOf that this frame is on the stack; destroying a coroutine that is not
  // suspended is undefined behaviour.
  entry.running = true;
  entry.routine.handle().resume();
  entry.running = false;
  auto& promise = entry.routine.handle().promise();
  if (promise.error) {
    LogError(std::exchange(promise.error, {}), "a step routine");
    entry.ended = true;
  }
  // The owner may have been destroyed by the step just run. Its memory is still there, as sweeping
  // waits for the outermost step.
  if (entry.routine.Done() || entry.owner->IsDestroyed()) entry.ended = true;
  if (entry.ended) {
    entry.routine.Reset();
    needsSweep_ = true;
  }
}

void Engine::StopRoutinesOf(const Component& owner) {
  for (auto& entry : routines_) {
    if (entry->owner != &owner || entry->ended) continue;
    entry->ended = true;
    // A routine that destroys its own component is still on the stack; Resume
    // releases its frame once the step returns.
    if (!entry->running) entry->routine.Reset();
  }
}

void Engine::Create(Component& component) {
  if (component.stage_ != Component::Stage::Constructed) return;
  // Advanced before the call, so that a component destroying itself in OnCreated ends as Destroyed
  // and Start then passes it over.
  component.stage_ = Component::Stage::Created;
  Guard("OnCreated", [&] { component.OnCreated(); });
}

void Engine::Start(Component& component) {
  if (component.stage_ != Component::Stage::Created) return;
  component.stage_ = Component::Stage::Started;
  Guard("OnStarted", [&] { component.OnStarted(); });
}

void Engine::CreateSubtree(SceneObject& object) {
  if (object.destroyed_ || !object.active_) return;
  // Index loops: a creation step may add components or children.
  for (std::size_t i = 0; i < object.components_.size(); ++i) {
    if (object.destroyed_) return;
    Create(*object.components_[i]);
  }
  for (std::size_t i = 0; i < object.children_.size(); ++i) CreateSubtree(*object.children_[i]);
}

void Engine::Guard(const char* what, const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    LogError(std::current_exception(), what);
  }
}

void Engine::LogError(const std::exception_ptr& error, const char* what) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log_.Error(e.what());
  } catch (...) {
    log_.Error(std::string("Unknown error in ") + what);
  }
}

void Engine::VisitObjects(const std::function<void(SceneObject&)>& visit) const {
  std::function<void(SceneObject&)> walk = [&](SceneObject& object) {
    if (object.destroyed_) return;
    visit(object);
    for (std::size_t i = 0; i < object.children_.size(); ++i) walk(*object.children_[i]);
  };
  for (std::size_t i = 0; i < roots_.size(); ++i) walk(*roots_[i]);
}

void Engine::VisitActive(const std::function<void(Component&)>& visit) const {
  std::function<void(SceneObject&)> walk = [&](SceneObject& object) {
    if (object.destroyed_ || !object.active_) return;
    for (std::size_t i = 0; i < object.components_.size(); ++i) {
      if (!object.components_[i]->IsDestroyed()) visit(*object.components_[i]);
    }
    for (std::size_t i = 0; i < object.children_.size(); ++i) walk(*object.children_[i]);
  };
  for (std::size_t i = 0; i < roots_.size(); ++i) walk(*roots_[i]);
}

std::vector<Component*> Engine::ActiveComponents() const {
  std::vector<Component*> out;
  VisitActive([&](Component& c) { out.push_back(&c); });
  return out;
}

void Engine::Settle() {
  ++depth_;  // what runs here is one more step of the engine's own
  while (pendingLoad_) {
    // Cleared before the load is applied, so a LoadScene from the builder or a notification sets a
    // new request, which the loop takes up once this load is complete.
    const int index = *std::exchange(pendingLoad_, std::nullopt);
    ApplySceneLoad(index);
  }
  --depth_;
  if (needsSweep_) Sweep();
}

void Engine::ApplySceneLoad(int buildIndex) {
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    // Objects that OnDestroyed creates are appended to roots_ and reached by the same loop, so
    // they go too unless marked to survive.
    if (!roots_[i]->survives_) Destroy(*roots_[i]);
  }
  Sweep();

  activeSceneIndex_ = buildIndex;
  activeSceneName_ = scenes_[buildIndex].name;
  // While set, Attach and SetActive create nothing, so OnCreated first runs when the whole scene
  // stands and can look up objects built later.
  building_ = true;
  // If the builder throws, the error is logged, building_ is still cleared, and what it had built
  // is created and started.
  Guard("scene builder", [&] { scenes_[buildIndex].builder(*this); });
  building_ = false;

  // Over every loaded object, not only the new roots: the builder may have added
  // components, children or activations under objects that survived the load. What
  // was created before is skipped. Index loops: a creation step may add objects.
  for (std::size_t i = 0; i < roots_.size(); ++i) CreateSubtree(*roots_[i]);
  // Everything of the new scene has been created: start it in hierarchy order.
  std::function<void(SceneObject&)> start = [&](SceneObject& object) {
    if (object.destroyed_ || !object.active_) return;
    // Survivors started earlier and components that destroyed themselves are not in the Created
    // stage, so Start skips them.
    for (std::size_t i = 0; i < object.components_.size(); ++i) Start(*object.components_[i]);
    for (std::size_t i = 0; i < object.children_.size(); ++i) start(*object.children_[i]);
  };
  for (std::size_t i = 0; i < roots_.size(); ++i) start(*roots_[i]);
}

void Engine::Sweep() {
  needsSweep_ = false;
  // Entries go before their owners, to which they hold plain pointers.
  std::erase_if(routines_, [](const auto& entry) { return entry->ended && !entry->running; });
  std::function<void(std::vector<std::unique_ptr<SceneObject>>&)> sweep =
      [&](std::vector<std::unique_ptr<SceneObject>>& objects) {
        std::erase_if(objects, [](const auto& o) { return o->destroyed_; });
        for (auto& object : objects) {
          std::erase_if(object->components_, [](const auto& c) { return c->IsDestroyed(); });
          sweep(object->children_);
        }
      };
  sweep(roots_);
}

// --- Component and SceneObject pieces that need the engine ---

Engine& Component::engine() const { return object_->engine(); }

void Component::StartRoutine(Routine routine) { engine().StartRoutine(*this, std::move(routine)); }

void Component::Destroy() { engine().Destroy(*this); }

std::weak_ptr<const void> LifeOf(const Component& component) { return component.life_; }

void RunAsHandlerOf(const Component& component, const std::function<void()>& call) {
  component.engine().RunHandler(call);
}

SceneObject::SceneObject(Engine& engine, std::string name, SceneObject* parent)
    : engine_(&engine), name_(std::move(name)), parent_(parent) {}

bool SceneObject::IsActiveInHierarchy() const {
  for (const SceneObject* o = this; o; o = o->parent_) {
    if (!o->active_ || o->destroyed_) return false;
  }
  return true;
}

void SceneObject::SetActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  // Under an inactive parent nothing happens yet; activating the parent later walks down to this
  // object. OnStarted is left to the start pass that follows, and switching off sends no
  // notification.
  if (active && !engine_->building_ && IsActiveInHierarchy()) engine_->CreateSubtree(*this);
}

SceneObject* SceneObject::FindChild(const std::string& name) const {
  for (const auto& child : children_) {
    if (!child->destroyed_ && child->name_ == name) return child.get();
  }
  return nullptr;
}

std::vector<SceneObject*> SceneObject::Children() const {
  std::vector<SceneObject*> out;
  for (const auto& child : children_) {
    if (!child->destroyed_) out.push_back(child.get());
  }
  return out;
}

void SceneObject::Attach(std::unique_ptr<Component> component) {
  // Set before Create, because OnCreated may ask for object() or engine().
  component->object_ = this;
  Component& ref = *component;
  components_.push_back(std::move(component));
  if (!engine_->building_ && IsActiveInHierarchy()) engine_->Create(ref);
}

void SceneObject::SurviveSceneChanges() {
  SceneObject* root = this;
  while (root->parent_) root = root->parent_;
  // Kept on the root, since ApplySceneLoad looks at roots alone: marking one child keeps the whole
  // tree.
  root->survives_ = true;
}

bool SceneObject::SurvivesSceneChanges() const {
  const SceneObject* root = this;
  while (root->parent_) root = root->parent_;
  return root->survives_;
}

}  // namespace quillfen
