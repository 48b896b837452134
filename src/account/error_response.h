#pragma once
// The account service's error document. ParseResponseForErrorInfo reads one from any body and
// never fails: a body that is no JSON object becomes a document with the HTTP status as code
// and the raw body as message.
//   ErrorResponse error = ErrorResponse::ParseResponseForErrorInfo(request.responseCode(),
//   request.text());

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json_record.h"

namespace quillfen {

struct ErrorResponse {
  // Neither is read; an object of any shape is accepted and nothing of it kept.
  struct Links {
    static constexpr auto kJsonFields = std::tuple<>{};
  };
  struct Actions {
    static constexpr auto kJsonFields = std::tuple<>{};
  };

  // The JSON members "__class__" and so on; C++ reserves names with double underscores.
  std::optional<std::string> class_;
  std::optional<std::string> href_;
  std::optional<std::vector<Links>> links_;
  std::optional<std::vector<Actions>> actions_;
  std::optional<std::string> code;
  std::optional<std::string> message;

  static constexpr auto kJsonFields = std::tuple{
      JsonField("__class__", &ErrorResponse::class_),
      JsonField("__href__", &ErrorResponse::href_),
      JsonField("__links__", &ErrorResponse::links_),
      JsonField("__actions__", &ErrorResponse::actions_),
      JsonField("code", &ErrorResponse::code),
      JsonField("message", &ErrorResponse::message),
  };

  static ErrorResponse ParseResponseForErrorInfo(std::int64_t responseCode,
                                                 std::string_view responseJson) noexcept;
};

}  // namespace quillfen
