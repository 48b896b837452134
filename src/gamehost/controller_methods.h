#pragma once
// The callable set of a controller class: a table of its public callback methods with their
// names, parameters (name, type, default) and results, built at compile time instead of by
// run-time reflection.
//   const ControllerMethodTable& Methods() const override {
//     static const ControllerMethodTable table{Method("logout", &Quillfen::logout, {})};
//     return table; }

#include <any>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json_record.h"

namespace quillfen {

enum class ParameterKind { Int16, Int32, Int64, String, Other };

using ControllerArgument = std::variant<std::int16_t, std::int32_t, std::int64_t, std::string>;

struct ControllerParameter {
  std::string name;
  ParameterKind kind;
  std::optional<ControllerArgument> defaultValue;
};

// The object a method returned; the serializer hook turns it into JSON through the record's
// field table.
class ControllerResult {
 public:
  template <JsonRecord T>
  static ControllerResult Of(T value) {
    ControllerResult result;
    result.value_ = std::move(value);
    result.toJson_ = [](const std::any& held) {
      return RecordToJsonValue(std::any_cast<const T&>(held));
    };
    return result;
  }

  const std::type_info& Type() const { return value_.type(); }
  template <class T>
  const T* As() const {
    return std::any_cast<T>(&value_);
  }
  JsonValue ToJsonValue() const { return toJson_(value_); }

 private:
  std::any value_;
  JsonValue (*toJson_)(const std::any&) = nullptr;
};

// Implemented by an object whose public callbacks request paths can name.
class MethodController;

struct ControllerMethod {
  std::string name;
  std::vector<ControllerParameter> parameters;
  // One argument per parameter, in order, already of the parameter's kind. Throws what the
  // method throws, or std::invalid_argument when an argument does not fit its parameter.
  std::function<std::optional<ControllerResult>(MethodController& target,
                                                std::span<const ControllerArgument> arguments)>
      invoke;
};

using ControllerMethodTable = std::vector<ControllerMethod>;

class MethodController {
 public:
  virtual ~MethodController() = default;
  virtual const ControllerMethodTable& Methods() const = 0;
};

struct ParameterSpec {
  std::string name;
  std::optional<ControllerArgument> defaultValue = std::nullopt;
};

// A controller method failed; the method's own failure is nested inside.
class TargetInvocationError : public std::runtime_error {
 public:
  TargetInvocationError()
      : std::runtime_error("Exception has been thrown by the target of an invocation.") {}
};

namespace controller_detail {

template <class A>
using Plain = std::remove_cvref_t<A>;

template <class A>
constexpr ParameterKind KindOf() {
  if constexpr (std::is_same_v<Plain<A>, std::int16_t>)
    return ParameterKind::Int16;
  else if constexpr (std::is_same_v<Plain<A>, std::int32_t>)
    return ParameterKind::Int32;
  else if constexpr (std::is_same_v<Plain<A>, std::int64_t>)
    return ParameterKind::Int64;
  else if constexpr (std::is_same_v<Plain<A>, std::string>)
    return ParameterKind::String;
  else
    return ParameterKind::Other;
}

template <class A>
Plain<A> ArgumentAs(const ControllerArgument& argument, const ControllerParameter& parameter) {
  if constexpr (KindOf<A>() == ParameterKind::Other) {
    throw std::invalid_argument("Parameter '" + parameter.name + "' cannot take a text value.");
  } else {
    const auto* held = std::get_if<Plain<A>>(&argument);
    if (held == nullptr) {
      throw std::invalid_argument("The value of parameter '" + parameter.name +
                                  "' does not fit its type.");
    }
    return *held;
  }
}

}  // namespace controller_detail

// A table entry for a member function of C. Parameter types: std::int16_t, std::int32_t,
// std::int64_t, std::string (by value or const reference); any other type is listed as
// ParameterKind::Other and cannot be called from a request. A result must be a JSON record.
template <class C, class R, class... Args>
ControllerMethod Method(std::string name, R (C::*function)(Args...),
                        std::array<ParameterSpec, sizeof...(Args)> specs) {
  ControllerMethod method;
  method.name = std::move(name);
  constexpr ParameterKind kinds[] = {controller_detail::KindOf<Args>()..., ParameterKind::Other};
  for (std::size_t i = 0; i < sizeof...(Args); ++i) {
    method.parameters.push_back(
        {std::move(specs[i].name), kinds[i], std::move(specs[i].defaultValue)});
  }
  method.invoke =
      [function, parameters = method.parameters](
          MethodController& target,
          std::span<const ControllerArgument> arguments) -> std::optional<ControllerResult> {
    if (arguments.size() != sizeof...(Args)) {
      throw std::invalid_argument("Parameter count mismatch.");
    }
    auto& self = dynamic_cast<C&>(target);
    // Arguments are converted before the call, so that only the method's own failure is
    // reported as a failure of the target.
    auto converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::tuple<controller_detail::Plain<Args>...>(
          controller_detail::ArgumentAs<Args>(arguments[I], parameters[I])...);
    }
    (std::index_sequence_for<Args...>{});
    try {
      if constexpr (std::is_void_v<R>) {
        std::apply([&](auto&... values) { (self.*function)(values...); }, converted);
        return std::nullopt;
      } else {
        return ControllerResult::Of(
            std::apply([&](auto&... values) { return (self.*function)(values...); }, converted));
      }
    } catch (...) {
      std::throw_with_nested(TargetInvocationError());
    }
  };
  return method;
}

}  // namespace quillfen
