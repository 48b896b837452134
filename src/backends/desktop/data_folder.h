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

#include "platform/errors.h"

namespace quillfen::backends {

// The folder is another running app's: `Holder` is that app's process id as its lock file
// names it, 0 when it names none.
class DataFolderInUse : public IoError {
 public:
  DataFolderInUse(const std::string& message, int holder) : IoError(message), holder_(holder) {}
  int Holder() const { return holder_; }

 private:
  int holder_;
};

class DataFolder {
 public:
  // The lock file inside the folder; it names the process id of the app that holds it.
  static constexpr const char* kLockFile = "quillfen.lock";

  // `entries`: what the app keeps in the folder, relative to it; the lock file is one of them.
  // Throws IoError naming the folder when it cannot be made or locked, DataFolderInUse when
  // another process holds it, or IoError when it is a folder that every user shares (sticky, like
  // /tmp).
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
