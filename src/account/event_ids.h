#pragma once
// The tag of every request to the account service and of every error display that comes
// from one. The numbers are fixed; numbers not listed are not used.

namespace quillfen {

// Scoped so that Login does not collide with the screens' view ids.
enum class EventIds : int {
  _None = 0,  // NOLINT(bugprone-reserved-identifier): the name the flow and its tables use
  Login = 1,
  GetAccountInfo = 2,
  GetRefreshBenefits = 6,
};

}  // namespace quillfen
