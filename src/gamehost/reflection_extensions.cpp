/*
 * Turns the text values of a request's query into typed arguments and calls a controller method
 * with them. InvokeWithNamedParameters first has MapParameters line up one slot per declared
 * parameter, converting the values that the query names, then fills the gaps from the declared
 * defaults and calls the method. Missing values and failed conversions throw before the method is
 * called, so such a request has no effect on the controller. Query names that match no parameter
 * are ignored. FailureFullText stands apart: it flattens a chain of nested exceptions into one
 * text.
 */
#include "gamehost/reflection_extensions.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace quillfen {

namespace {

bool IsNumberSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// White space is trimmed at both ends only, so " -12 " gives -12, while "- 12" and "1 2" fail
// because a space inside is not a digit.
std::int32_t ParseInt32(const ControllerParameter& parameter, std::string_view text) {
  while (!text.empty() && IsNumberSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsNumberSpace(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto notInteger = [&] {
    return std::invalid_argument("The value of parameter '" + parameter.name +
                                 "' is not an integer.");
  };
  if (text.empty()) throw notInteger();
  std::int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw notInteger();
    magnitude = magnitude * 10 + (c - '0');
    // The limit is 2147483648, one above the largest int32, because the sign is applied after the
    // loop and -2147483648 must pass. Beyond it the value is pinned but the loop goes on, so a
    // later letter still reports "not an integer" instead of "too large".
    if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
      magnitude = std::numeric_limits<std::int64_t>::max() / 16;  // stays out of range, no overflow
    }
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw std::invalid_argument("The value of parameter '" + parameter.name +
                                "' is too large or too small for a 32-bit integer.");
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

ControllerArgument ReflectionExtensions::ObjectCastTypeByParameterInfo(
    const ControllerParameter& parameter, const std::string& value) {
  switch (parameter.kind) {
    case ParameterKind::Int32:
      return ParseInt32(parameter, value);
    case ParameterKind::Int64:
      return std::int64_t{ParseInt32(parameter, value)};
    case ParameterKind::Int16: {
      const std::int32_t wide = ParseInt32(parameter, value);
      if (wide < std::numeric_limits<std::int16_t>::min() ||
          wide > std::numeric_limits<std::int16_t>::max()) {
        throw std::invalid_argument("The value of parameter '" + parameter.name +
                                    "' is too large or too small for a 16-bit integer.");
      }
      return static_cast<std::int16_t>(wide);
    }
    case ParameterKind::String:
    case ParameterKind::Other:
      break;
  }
  return value;
}

std::vector<std::optional<ControllerArgument>> ReflectionExtensions::MapParameters(
    const ControllerMethod& method, const NamedParameters& namedParameters) {
  std::vector<std::optional<ControllerArgument>> arguments;
  arguments.reserve(method.parameters.size());
  for (const auto& parameter : method.parameters) {
    const auto found = namedParameters.find(parameter.name);
    if (found == namedParameters.end()) {
      arguments.emplace_back(std::nullopt);
    } else {
      arguments.emplace_back(ObjectCastTypeByParameterInfo(parameter, found->second));
    }
  }
  return arguments;
}

std::optional<ControllerResult> ReflectionExtensions::InvokeWithNamedParameters(
    const ControllerMethod& method, MethodController& target,
    const NamedParameters& namedParameters) {
  const auto mapped = MapParameters(method, namedParameters);
  std::vector<ControllerArgument> arguments;
  arguments.reserve(mapped.size());
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    // A value present in the query wins over the default even when it is empty: "n=" makes an
    // Int32 parameter fail rather than take its default.
    if (mapped[i]) {
      arguments.push_back(*mapped[i]);
    } else if (method.parameters[i].defaultValue) {
      arguments.push_back(*method.parameters[i].defaultValue);
    } else {
      throw std::invalid_argument("Missing parameter '" + method.parameters[i].name +
                                  "' does not have a default value.");
    }
  }
  return method.invoke(target, arguments);
}

std::string FailureFullText(const std::exception& error) {
  std::string text = error.what();
  try {
    // Does nothing when no failure is nested, which ends the recursion.
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    text += " ---> " + FailureFullText(inner);
  } catch (...) {
    text += " ---> unknown failure";
  }
  return text;
}

}  // namespace quillfen
