#pragma once
// The app's data folder as one running app holds it: created owner-only, narrowed to its owner
// (with what the app keeps in it) when an older run left it readable by others, and locked, so
// that a second app on the same folder is refused instead of sharing the store, the log and
// the queue with the first.
//   backends::DataFolder folder(DefaultDataFolder(), {"prefs.sqlite3", "logs"});
//   for (const auto& line : folder.Narrowed()) log.Warning(line);

#include <filesystem>
#include <string>
#include <vector>

namespace quillfen::backends {

class DataFolder {
 public:
  // The lock file inside the folder.
  static constexpr const char* kLockFile = "quillfen.lock";

  // `entries`: what the app keeps in the folder, relative to it; the lock file is one of them.
  // Throws IoError naming the folder when it cannot be made or locked, when another
  // process holds it, or when it is a folder that every user shares (sticky, like /tmp).
  DataFolder(std::filesystem::path folder, std::vector<std::filesystem::path> entries);
  ~DataFolder();
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // What was narrowed when the folder was taken, as log lines.
  const std::vector<std::string>& Narrowed() const { return narrowed_; }

 private:
  std::filesystem::path path_;
  std::vector<std::string> narrowed_;
  int lock_ = -1;
};

}  // namespace quillfen::backends
