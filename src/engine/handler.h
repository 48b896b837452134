#pragma once
// Handlers bound to a component's life, and events whose handler lists may be
// changed from any thread.
//   static inline Event<> OnRequestStarted;
//   OnRequestStarted.Subscribe(Handler<>::Bind(this, &Controller::HandleStart));
// A handler whose component has been destroyed is never called. Two handlers are
// equal when they name the same object and the same method.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

namespace quillfen {

class Component;
std::weak_ptr<const void> LifeOf(const Component& component);
// Runs call as the frame loop runs a control handler of component's: an exception
// is logged by the component's engine and ends only this call.
void RunAsHandlerOf(const Component& component, const std::function<void()>& call);

template <typename... Args>
class Handler {
 public:
  Handler() = default;

  // A method of a component (or of any object derived from one).
  template <typename C, typename M>
  static Handler Bind(C* object, M method) {
    Handler handler;
    handler.object_ = object;
    handler.owner_ = object;
    handler.life_ = LifeOf(*object);
    handler.hasLife_ = true;
    handler.methodType_ = &typeid(M);
    static_assert(sizeof(M) <= sizeof(handler.methodBytes_));
    std::memcpy(handler.methodBytes_.data(), &method, sizeof(M));
    handler.call_ = [object, method](Args... args) { (object->*method)(args...); };
    return handler;
  }

  // A plain function with an identity of the caller's choosing; always alive.
  static Handler FromFunction(const void* identity, std::function<void(Args...)> function) {
    Handler handler;
    handler.object_ = identity;
    handler.methodType_ = &typeid(void);
    handler.call_ = std::move(function);
    return handler;
  }

  bool IsAlive() const { return call_ && (!hasLife_ || !life_.expired()); }

  // Does nothing once the bound component is gone.
  void operator()(Args... args) const {
    if (IsAlive()) call_(args...);
  }

  // As the call above, but a component's handler that throws ends only itself, logged.
  // A plain function has no engine to log to: its exception propagates.
  void CallGuarded(Args... args) const {
    if (!IsAlive()) return;
    if (owner_) {
      RunAsHandlerOf(*owner_, [&] { call_(args...); });
    } else {
      call_(args...);
    }
  }

  bool operator==(const Handler& other) const {
    return object_ == other.object_ && methodType_ != nullptr && other.methodType_ != nullptr &&
           *methodType_ == *other.methodType_ && methodBytes_ == other.methodBytes_;
  }

 private:
  const void* object_ = nullptr;
  const Component* owner_ = nullptr;  // set for a component's method
  std::weak_ptr<const void> life_;
  bool hasLife_ = false;
  const std::type_info* methodType_ = nullptr;
  std::array<std::byte, 2 * sizeof(void*)> methodBytes_{};
  std::function<void(Args...)> call_;
};

// Every change replaces the whole list by compare-and-swap, so subscribers on any
// thread never lose each other's changes and Raise works on one snapshot.
// NOTE: the shared_ptr atomic free functions rather than std::atomic<shared_ptr>:
// libstdc++ 12 implements the latter with a lock bit that ThreadSanitizer cannot
// see, while the free functions use a mutex pool it understands.
template <typename... Args>
class Event {
 public:
  using HandlerType = Handler<Args...>;
  using List = std::vector<HandlerType>;

  void Subscribe(HandlerType handler) {
    Update([&](List& list) {
      list.push_back(handler);
      return true;
    });
  }

  // Removes the most recently added equal handler; does nothing when there is none.
  void Unsubscribe(const HandlerType& handler) {
    Update([&](List& list) {
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (*it == handler) {
          list.erase(std::next(it).base());
          return true;
        }
      }
      return false;
    });
  }

  bool HasSubscribers() const {
    auto list = Load();
    return list && !list->empty();
  }

  std::size_t SubscriberCount() const {
    auto list = Load();
    return list ? list->size() : 0;
  }

  // Calls the handlers in subscription order. A component's handler that throws ends
  // only itself (logged, as any handler); a plain function's exception reaches the
  // caller once every other handler has run.
  void Raise(Args... args) const {
    auto list = Load();
    if (!list) return;
    std::exception_ptr unowned;
    for (const auto& handler : *list) {
      try {
        handler.CallGuarded(args...);
      } catch (...) {
        if (!unowned) unowned = std::current_exception();
      }
    }
    if (unowned) std::rethrow_exception(unowned);
  }

 private:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  std::shared_ptr<const List> Load() const { return std::atomic_load(&list_); }

  template <typename Change>
  void Update(Change change) {
    auto current = Load();
    for (;;) {
      auto next = current ? std::make_shared<List>(*current) : std::make_shared<List>();
      if (!change(*next)) return;
      std::shared_ptr<const List> replacement = std::move(next);
      if (std::atomic_compare_exchange_weak(&list_, &current, replacement)) return;
    }
  }
#pragma GCC diagnostic pop

  std::shared_ptr<const List> list_;  // read and replaced only atomically
};

}  // namespace quillfen
