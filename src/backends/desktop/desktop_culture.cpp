/*
 * Works out the language tag, the time zone name and the date format when a DesktopCulture is
 * built, and formats the wall clock's time on request. The getters return the stored results and
 * do not look at the environment again. The stored zone name is for reporting only: the conversion
 * to local time is done by localtime_r, which follows the C library's own zone setting.
 */
#include "backends/desktop/desktop_culture.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <system_error>

namespace quillfen::backends {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The first non-empty of the variables that decide the language of messages.
std::string PosixLocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = Environment(name);
    if (!value.empty()) return value;
  }
  return "";
}

std::string LocalTimeZone() {
  // A TZ that holds a rule gives no name, and the search goes on with the system's files.
  std::string zone = TimeZoneFromPath(Environment("TZ"));
  if (!zone.empty()) return zone;
  std::error_code error;
  // Reads the link's own text, which may be relative, such as ../usr/share/zoneinfo/Europe/Berlin.
  // When /etc/localtime is a plain file this reports an error and /etc/timezone is tried next.
  auto target = std::filesystem::read_symlink("/etc/localtime", error);
  if (!error) {
    zone = TimeZoneFromPath(target.string());
    if (!zone.empty()) return zone;
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line) && !line.empty()) return line;
  return "UTC";
}

// The user's locale for date formats; the classic one when the environment names none
// that this system has.
std::locale UserLocale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

}  // namespace

std::string LanguageTagFromPosixLocale(const std::string& posixName) {
  // Cuts at whichever of the two comes first, so pt_BR.UTF-8@latin leaves pt_BR and C.UTF-8 leaves
  // C. With neither present the position is npos and the whole name stays.
  std::string name = posixName.substr(0, posixName.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return "en-US";
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

std::string TimeZoneFromPath(const std::string& text) {
  std::string zone = text;
  if (!zone.empty() && zone.front() == ':') zone.erase(0, 1);
  const std::string marker = "zoneinfo/";
  // Has to come before the test for a leading slash, which would otherwise turn away an absolute
  // path into the zone folder.
  if (auto at = zone.find(marker); at != std::string::npos) return zone.substr(at + marker.size());
  if (zone.empty() || zone.front() == '/') return "";
  // A name such as "America/Port-au-Prince" or "UTC"; a rule such as "CET-1CEST" is none.
  if (zone.find('/') != std::string::npos) return zone;
  for (char c : zone) {
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_') return "";
  }
  return zone;
}

DesktopCulture::DesktopCulture(const WallClock& clock)
    : clock_(clock),
      localeName_(LanguageTagFromPosixLocale(PosixLocaleName())),
      timeZoneName_(LocalTimeZone()),
      locale_(UserLocale()) {}

std::string DesktopCulture::LocalDateTimeText() const {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock_.Now());
  std::tm local{};
  localtime_r(&now, &local);
  std::ostringstream text;
  text.imbue(locale_);
  text << std::put_time(&local, "%c");
  return text.str();
}

}  // namespace quillfen::backends
