#pragma once
// The desktop's regional conventions, read once from the environment (LC_ALL, LC_MESSAGES,
// LANG, TZ) and the system's time-zone link, so that any thread may ask for them.
// The local date and time are the wall clock's, in the local zone.
//   backends::DesktopCulture culture(wallClock); culture.TimeZoneName();   // "Europe/Berlin"

#include <locale>
#include <string>

#include "platform/clocks.h"
#include "platform/culture.h"

namespace quillfen::backends {

class DesktopCulture : public Culture {
 public:
  explicit DesktopCulture(const WallClock& clock);

  std::string LocaleName() const override { return localeName_; }
  std::string TimeZoneName() const override { return timeZoneName_; }
  std::string LocalDateTimeText() const override;

 private:
  const WallClock& clock_;
  std::string localeName_;
  std::string timeZoneName_;
  std::locale locale_;
};

// "en_US.UTF-8" -> "en-US", "de_DE@euro" -> "de-DE"; "C", "POSIX" and empty -> "en-US".
std::string LanguageTagFromPosixLocale(const std::string& posixName);
// "/usr/share/zoneinfo/Europe/Berlin" or ":Europe/Berlin" -> "Europe/Berlin"; "" when the
// text names no zone.
std::string TimeZoneFromPath(const std::string& text);

}  // namespace quillfen::backends
