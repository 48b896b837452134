/*
 * Runs the two parsing functions over tables of inputs, then builds the whole class from the real
 * environment, and last compares the local time text of one fixed instant under several TZ values.
 */
#include "backends/desktop/desktop_culture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "backends/desktop/system_clocks.h"
#include "fakes/manual_clocks.h"

namespace quillfen::backends {
namespace {

TEST(DesktopCultureTest, PosixLocaleNamesBecomeLanguageTags) {
  struct Case {
    const char* posix;
    const char* tag;
  };
  // C.UTF-8 shows that the encoding is cut off before the name is compared with C.
  for (const Case& c :
       {Case{"en_US.UTF-8", "en-US"}, Case{"de_DE@euro", "de-DE"}, Case{"fr_CA", "fr-CA"},
        Case{"pt_BR.UTF-8@latin", "pt-BR"}, Case{"C", "en-US"}, Case{"POSIX", "en-US"},
        Case{"C.UTF-8", "en-US"}, Case{"", "en-US"}}) {
    SCOPED_TRACE(c.posix);
    EXPECT_EQ(LanguageTagFromPosixLocale(c.posix), c.tag);
  }
}

TEST(DesktopCultureTest, TimeZoneNamesComeFromZoneFilePathsAndTzValues) {
  struct Case {
    const char* text;
    const char* zone;
  };
  // Etc/GMT+5 holds a sign and a digit but passes, because a slash is enough to make a name.
  // CET-1CEST,M3.5.0 has no slash and is rejected at its minus sign.
  for (const Case& c :
       {Case{"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
        Case{"../usr/share/zoneinfo/America/Port-au-Prince", "America/Port-au-Prince"},
        Case{":Europe/Paris", "Europe/Paris"}, Case{"Asia/Tokyo", "Asia/Tokyo"}, Case{"UTC", "UTC"},
        Case{"Etc/GMT+5", "Etc/GMT+5"}, Case{"CET-1CEST,M3.5.0", ""}, Case{"/etc/custom-zone", ""},
        Case{"", ""}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TimeZoneFromPath(c.text), c.zone);
  }
}

TEST(DesktopCultureTest, ReportsNonEmptyValues) {
  const SystemWallClock clock;
  DesktopCulture culture(clock);
  // The values depend on the machine, but the fallbacks en-US and UTC keep the first two from
  // being empty.
  EXPECT_FALSE(culture.LocaleName().empty());
  EXPECT_FALSE(culture.TimeZoneName().empty());
  EXPECT_FALSE(culture.LocalDateTimeText().empty());
}

TEST(DesktopCultureTest, TheLocalDateAndTimeAreTheWallClocksInTheLocalZone) {
  // 2024-05-01T10:00:00Z; a zone given as a rule, so that no zone file is needed.
  const fakes::ManualWallClock clock(
      std::chrono::system_clock::time_point(std::chrono::seconds(1714557600)));
  const struct {
    const char* zone;
    // In a TZ rule the offset is what must be added to local time to reach UTC, so XYZ-9 is nine
    // hours ahead (10:00 becomes 19:00) and XYZ+5 is five behind (05:00).
    const char* time;
  } kCases[] = {{"UTC0", "10:00:00"}, {"XYZ-9", "19:00:00"}, {"XYZ+5", "05:00:00"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.zone);
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    const std::string text = DesktopCulture(clock).LocalDateTimeText();
    // Only parts of the text are searched for, since the order and wording of the date follow the
    // user's locale.
    EXPECT_NE(text.find(c.time), std::string::npos) << text;
    EXPECT_NE(text.find("2024"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quillfen::backends
