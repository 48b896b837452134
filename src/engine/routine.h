#pragma once
// Step routines: C++20 coroutines driven by the frame loop.
//   Routine Splash() { co_await WaitForSeconds(3.0); ShowLogin(); }
//   StartRoutine(Splash());   // the first step runs at once, up to the first wait
// A Routine owns its frame: destroying it (its component was destroyed, or it ended)
// destroys the frame and with it everything the routine holds.

#include <coroutine>
#include <cstdint>
#include <exception>
#include <utility>

namespace quillfen {

class Engine;
class HttpRequest;

struct RoutineWait {
  enum class Kind { None, Seconds, Frame, Request };
  Kind kind = Kind::None;
  double until = 0;              // Seconds: frame time at which the wait is over
  std::uint64_t sinceFrame = 0;  // the frame in which the wait began; never resumes in it
  const HttpRequest* request = nullptr;
};

class [[nodiscard]] Routine {
 public:
  struct promise_type {
    Engine* engine = nullptr;  // set when the routine is started
    RoutineWait wait;
    std::exception_ptr error;

    Routine get_return_object() {
      return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { Reset(); }

  bool Valid() const { return static_cast<bool>(handle_); }
  bool Done() const { return !handle_ || handle_.done(); }
  Handle handle() const { return handle_; }
  void Reset() {
    if (handle_) std::exchange(handle_, {}).destroy();
  }

 private:
  explicit Routine(Handle handle) : handle_(handle) {}
  Handle handle_;
};

namespace detail {
double EngineTime(const Engine& engine);
std::uint64_t EngineFrame(const Engine& engine);

struct WaitAwaiter {
  RoutineWait wait;
  double seconds = 0;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle handle) {
    auto& promise = handle.promise();
    promise.wait = wait;
    promise.wait.sinceFrame = EngineFrame(*promise.engine);
    if (wait.kind == RoutineWait::Kind::Seconds) {
      promise.wait.until = EngineTime(*promise.engine) + seconds;
    }
  }
  void await_resume() const noexcept {}
};
}  // namespace detail

// Resumes on the first frame whose time is at least `seconds` after the current
// frame's time, and never in the current frame.
inline detail::WaitAwaiter WaitForSeconds(double seconds) {
  return {{RoutineWait::Kind::Seconds}, seconds};
}
// Resumes on the next frame.
inline detail::WaitAwaiter WaitForFrame() { return {{RoutineWait::Kind::Frame}}; }
// Resumes on the first later frame at which the request has finished.
inline detail::WaitAwaiter WaitForRequest(const HttpRequest& request) {
  return {{RoutineWait::Kind::Request, 0, 0, &request}};
}

}  // namespace quillfen
