#pragma once
// Regional conventions with values a test sets; each date-and-time text is numbered, so a
// test can tell one call's timestamp from the next.
//   fakes::FixedCulture culture;  culture.LocalDateTimeText();   // "2024-03-14 10:00:01"

#include <atomic>
#include <string>

#include "platform/culture.h"

namespace quillfen::fakes {

class FixedCulture : public Culture {
 public:
  std::string LocaleName() const override { return locale; }
  std::string TimeZoneName() const override { return timeZone; }
  std::string LocalDateTimeText() const override {
    const int n = ++calls_;
    return dateTimePrefix + (n < 10 ? "0" : "") + std::to_string(n);
  }

  std::string locale = "en-GB";
  std::string timeZone = "Europe/London";
  std::string dateTimePrefix = "2024-03-14 10:00:";

 private:
  mutable std::atomic<int> calls_{0};
};

}  // namespace quillfen::fakes
