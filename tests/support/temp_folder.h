#pragma once
// A new, private folder under the system's temporary folder for one test, removed with all
// it holds when the object goes.
//   test_support::TempFolder temp("quillfen-prefs");
//   SqlitePreferences prefs(temp.path() / "prefs.sqlite3", log);

#include <filesystem>
#include <string_view>

namespace quillfen::test_support {

class TempFolder {
 public:
  // The folder's name is prefix and a unique suffix. Throws std::system_error when the
  // folder cannot be made.
  explicit TempFolder(std::string_view prefix = "quillfen-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillfen::test_support
