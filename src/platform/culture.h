#pragma once
// The user's regional conventions: language, time zone and the local date-and-time text.
// Implementations are safe to call from any thread.
//   event.context.Add("locale", culture.LocaleName());   // "en-US"

#include <string>

namespace quillfen {

class Culture {
 public:
  virtual ~Culture() = default;
  // A language tag such as "en-US".
  virtual std::string LocaleName() const = 0;
  // The standard name of the local time zone, such as "Europe/Berlin".
  virtual std::string TimeZoneName() const = 0;
  // The current local date and time in the culture's default form.
  virtual std::string LocalDateTimeText() const = 0;
};

}  // namespace quillfen
