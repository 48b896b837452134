#pragma once
// Names the calling thread after its job, as /proc/PID/task/TID/comm, top and debuggers show
// it. docs/threads.md lists every thread of the host and the stand-ins by these names.
//   worker = std::thread([this] { NameThisThread("http-requests"); Run(); });

#include <cstddef>

namespace quillfen {

// The kernel keeps at most this many bytes of a name; a longer one does not compile.
inline constexpr std::size_t kMaxThreadNameLength = 15;

namespace detail {
void SetThreadName(const char* name);
}  // namespace detail

template <std::size_t N>
void NameThisThread(const char (&name)[N]) {
  static_assert(N - 1 <= kMaxThreadNameLength, "a thread name has at most 15 characters");
  detail::SetThreadName(name);
}

}  // namespace quillfen
