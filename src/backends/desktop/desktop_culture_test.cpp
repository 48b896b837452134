#include "backends/desktop/desktop_culture.h"

#include <gtest/gtest.h>

namespace quillfen::backends {
namespace {

TEST(DesktopCultureTest, PosixLocaleNamesBecomeLanguageTags) {
  struct Case {
    const char* posix;
    const char* tag;
  };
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
  DesktopCulture culture;
  EXPECT_FALSE(culture.LocaleName().empty());
  EXPECT_FALSE(culture.TimeZoneName().empty());
  EXPECT_FALSE(culture.LocalDateTimeText().empty());
}

}  // namespace
}  // namespace quillfen::backends
