#pragma once
// The preferences store in one SQLite file (WAL, synchronous NORMAL): a set is
// in the log once it returns, so it survives a crash of the app without an fsync.
//   backends::SqlitePreferences prefs(dataFolder / "prefs.sqlite3");

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log.h"
#include "platform/preferences.h"

namespace quillfen::backends {

// Main thread only.
class SqlitePreferences : public PreferencesStore {
 public:
  // Creates the file when it does not exist. Throws IoError, naming the file, when it cannot
  // be opened, is not a database or fails its integrity check; such a file is left as it is.
  // When the disk has no room to open it, or is read-only, the store is kept in memory for the
  // run instead, and the file is left as it is too; so it is when the disk fills up or turns
  // read-only while the app runs, with what the store held. `log` is told once, either way.
  SqlitePreferences(std::filesystem::path file, Log& log);
  ~SqlitePreferences() override;
  SqlitePreferences(const SqlitePreferences&) = delete;
  SqlitePreferences& operator=(const SqlitePreferences&) = delete;

  bool HasKey(std::string_view key) const override;
  std::string GetString(std::string_view key, std::string_view fallback = {}) const override;
  void SetString(std::string_view key, std::string_view value) override;
  void DeleteKey(std::string_view key) override;

  // Why the store is kept in memory for this run, or nothing when it is in its file.
  const std::optional<std::string>& KeptInMemory() const { return keptInMemory_; }

 private:
  struct Impl;
  void Write(const std::function<void(Impl&)>& write);

  const std::filesystem::path file_;
  Log& log_;
  std::unique_ptr<Impl> impl_;
  std::optional<std::string> keptInMemory_;
};

}  // namespace quillfen::backends
