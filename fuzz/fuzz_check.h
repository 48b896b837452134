#pragma once
// What a fuzz target uses to report a broken promise: the input that breaks it is kept by
// libFuzzer as a crash. Invariants are checked in every build, unlike assert.
//   Check(answer.closed || answer.aborted, "every request is answered");

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillfen::fuzz {

inline void Check(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

inline std::string_view AsText(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quillfen::fuzz
