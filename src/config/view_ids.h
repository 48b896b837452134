#pragma once
// The screens of the login scene. The numbers are fixed; numbers not listed are not used.

namespace quillfen {

// Scoped so that Login does not collide with the request tags of the same namespace.
enum class ViewIds : int {
  Loading = 0,
  Login = 1,
};

}  // namespace quillfen
