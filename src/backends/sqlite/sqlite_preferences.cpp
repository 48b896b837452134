#include "backends/sqlite/sqlite_preferences.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <utility>

namespace quillfen::backends {
namespace {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using DatabasePtr = std::unique_ptr<sqlite3, DatabaseCloser>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// One use of a prepared statement; leaves it reset and unbound for the next.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementUse() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

  int BindText(int index, std::string_view text) {
    // SQLite binds a null pointer as NULL, not as text: an empty view must still point somewhere.
    const char* data = text.data() != nullptr ? text.data() : "";
    return sqlite3_bind_text64(statement_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  int Step() { return sqlite3_step(statement_); }
  std::string ColumnText(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string(text,
                              static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
  }

 private:
  sqlite3_stmt* statement_;
};

}  // namespace

struct SqlitePreferences::Impl {
  std::string name;  // the file, as messages show it
  DatabasePtr db;
  StatementPtr has;
  StatementPtr get;
  StatementPtr set;
  StatementPtr remove;

  [[noreturn]] void Fail(std::string_view what) const {
    throw IoError("Preferences store '" + name + "': " + std::string(what) + ": " +
                  sqlite3_errmsg(db.get()));
  }

  void Execute(const char* sql, std::string_view what) {
    if (sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(what);
  }

  StatementPtr Prepare(const char* sql, std::string_view what = "cannot prepare a statement") {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      Fail(what);
    }
    return StatementPtr(statement);
  }

  // Reads before anything writes, so a file that is not a sound database is
  // reported and left untouched, never emptied or rebuilt.
  void CheckIntegrity() {
    StatementPtr check = Prepare("PRAGMA quick_check", "not a readable database");
    StatementUse use(check.get());
    const int rc = use.Step();
    if (rc != SQLITE_ROW) Fail("not a readable database");
    const std::string verdict = use.ColumnText(0);
    if (verdict != "ok")
      throw IoError("Preferences store '" + name + "': the database is corrupt: " + verdict);
  }
};

SqlitePreferences::SqlitePreferences(std::filesystem::path file) : impl_(std::make_unique<Impl>()) {
  impl_->name = file.string();
  // SQLite would create the file 0644, and its -wal and -shm files take the file's mode: made
  // here first, the store and both of them are the owner's alone.
  if (const int fd = ::open(impl_->name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      fd >= 0) {
    ::close(fd);
  }
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(impl_->name.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  impl_->db.reset(raw);
  if (rc != SQLITE_OK) {
    if (!raw) throw IoError("Preferences store '" + impl_->name + "': cannot open: out of memory");
    impl_->Fail("cannot open");
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 1000);  // another instance of the app may hold the write lock briefly

  impl_->CheckIntegrity();
  impl_->Execute("PRAGMA journal_mode=WAL", "cannot switch to write-ahead logging");
  impl_->Execute("PRAGMA synchronous=NORMAL", "cannot set the sync mode");
  impl_->Execute(
      "CREATE TABLE IF NOT EXISTS preferences (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) "
      "WITHOUT ROWID",
      "cannot create the preferences table");
  impl_->has = impl_->Prepare("SELECT 1 FROM preferences WHERE key = ?1");
  impl_->get = impl_->Prepare("SELECT value FROM preferences WHERE key = ?1");
  impl_->set = impl_->Prepare(
      "INSERT INTO preferences (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value "
      "= excluded.value");
  impl_->remove = impl_->Prepare("DELETE FROM preferences WHERE key = ?1");
}

SqlitePreferences::~SqlitePreferences() = default;

bool SqlitePreferences::HasKey(std::string_view key) const {
  StatementUse use(impl_->has.get());
  if (use.BindText(1, key) != SQLITE_OK) impl_->Fail("cannot look up a key");
  const int rc = use.Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) impl_->Fail("cannot look up a key");
  return rc == SQLITE_ROW;
}

std::string SqlitePreferences::GetString(std::string_view key, std::string_view fallback) const {
  StatementUse use(impl_->get.get());
  if (use.BindText(1, key) != SQLITE_OK) impl_->Fail("cannot read a value");
  const int rc = use.Step();
  if (rc == SQLITE_ROW) return use.ColumnText(0);
  if (rc != SQLITE_DONE) impl_->Fail("cannot read a value");
  return std::string(fallback);
}

void SqlitePreferences::SetString(std::string_view key, std::string_view value) {
  StatementUse use(impl_->set.get());
  if (use.BindText(1, key) != SQLITE_OK || use.BindText(2, value) != SQLITE_OK)
    impl_->Fail("cannot store a value");
  if (use.Step() != SQLITE_DONE) impl_->Fail("cannot store a value");
}

void SqlitePreferences::DeleteKey(std::string_view key) {
  StatementUse use(impl_->remove.get());
  if (use.BindText(1, key) != SQLITE_OK) impl_->Fail("cannot delete a key");
  if (use.Step() != SQLITE_DONE) impl_->Fail("cannot delete a key");
}

}  // namespace quillfen::backends
