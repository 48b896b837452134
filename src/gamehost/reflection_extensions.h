#pragma once
// Calls a controller method with the arguments that a request's query names.
//   auto result = ReflectionExtensions::InvokeWithNamedParameters(method, controller, {{"n",
//   "12"}});

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gamehost/controller_methods.h"

namespace quillfen {

// Query names to their raw, undecoded values; names compare exactly.
using NamedParameters = std::map<std::string, std::string>;

class ReflectionExtensions {
 public:
  ReflectionExtensions() = delete;

  // Throws std::invalid_argument for a missing parameter without default or a value that does
  // not convert or fit; TargetInvocationError, with the method's failure nested, when the
  // method fails.
  static std::optional<ControllerResult> InvokeWithNamedParameters(
      const ControllerMethod& method, MethodController& target,
      const NamedParameters& namedParameters);

  // One entry per declared parameter, in order; nullopt where the query does not name it.
  static std::vector<std::optional<ControllerArgument>> MapParameters(
      const ControllerMethod& method, const NamedParameters& namedParameters);

 private:
  // The integer rule: for the integer kinds, optional white space, an optional sign and decimal
  // digits read as a 32-bit integer, widened for 64-bit parameters and narrowed, when it fits,
  // for 16-bit ones; the text unchanged for every other kind.
  static ControllerArgument ObjectCastTypeByParameterInfo(const ControllerParameter& parameter,
                                                          const std::string& value);
};

// A failure's message followed by those of the failures nested in it: "outer ---> inner".
std::string FailureFullText(const std::exception& error);

}  // namespace quillfen
