#include "backends/sqlite/sqlite_preferences.h"

#include "backends/sqlite/sqlite_database.h"

namespace quillfen::backends {
namespace {

using KeepPrepared = SqliteDatabase::KeepPrepared;

// One use of a kept statement, which leaves it reset and unbound for the next.
class StatementUse {
 public:
  explicit StatementUse(SqliteStatement& statement) : statement_(statement) {}
  ~StatementUse() { statement_.Reset(); }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

  SqliteStatement* operator->() { return &statement_; }

 private:
  SqliteStatement& statement_;
};

// Reads before anything writes, so a file that is not a sound database is reported and left
// untouched, never emptied or rebuilt.
SqliteDatabase& SetUp(SqliteDatabase& db) {
  {
    SqliteStatement check = db.Prepare("PRAGMA quick_check", "not a readable database");
    if (!check.Step()) db.Fail("not a readable database", "no verdict");
    const std::string verdict = check.Text(0);
    if (verdict != "ok") db.Fail("the database is corrupt", verdict);
  }
  db.Execute("PRAGMA journal_mode=WAL", "cannot switch to write-ahead logging");
  db.Execute("PRAGMA synchronous=NORMAL", "cannot set the sync mode");
  db.Execute(
      "CREATE TABLE IF NOT EXISTS preferences (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT "
      "NULL) WITHOUT ROWID",
      "cannot create the preferences table");
  return db;
}

// Prepared once, on a database that has the table.
struct Statements {
  explicit Statements(SqliteDatabase& db)
      : has(db.Prepare("SELECT 1 FROM preferences WHERE key = ?1", "cannot look up a key",
                       KeepPrepared::Yes)),
        get(db.Prepare("SELECT value FROM preferences WHERE key = ?1", "cannot read a value",
                       KeepPrepared::Yes)),
        set(db.Prepare("INSERT INTO preferences (key, value) VALUES (?1, ?2) ON CONFLICT (key) "
                       "DO UPDATE SET value = excluded.value",
                       "cannot store a value", KeepPrepared::Yes)),
        remove(db.Prepare("DELETE FROM preferences WHERE key = ?1", "cannot delete a key",
                          KeepPrepared::Yes)) {}

  SqliteStatement has;
  SqliteStatement get;
  SqliteStatement set;
  SqliteStatement remove;
};

}  // namespace

struct SqlitePreferences::Impl {
  // `opened` is `file`, or ":memory:" for a store named after `file` kept in memory.
  Impl(const std::filesystem::path& file, const std::filesystem::path& opened)
      : db("Preferences store '" + file.string() + "'", opened,
           // another instance of the app may hold the write lock briefly
           std::chrono::milliseconds(1000)),
        statements(SetUp(db)) {}

  SqliteDatabase db;
  Statements statements;
};

SqlitePreferences::SqlitePreferences(std::filesystem::path file) {
  try {
    impl_ = std::make_unique<Impl>(file, file);
  } catch (const SqliteUnwritableError& error) {
    // A full or read-only disk must not keep the app from starting; the session it holds
    // waits for a run that can write.
    keptInMemory_ = error.what();
    impl_ = std::make_unique<Impl>(file, ":memory:");
  }
}

SqlitePreferences::~SqlitePreferences() = default;

bool SqlitePreferences::HasKey(std::string_view key) const {
  StatementUse use(impl_->statements.has);
  return use->Bind(key).Step();
}

std::string SqlitePreferences::GetString(std::string_view key, std::string_view fallback) const {
  StatementUse use(impl_->statements.get);
  if (use->Bind(key).Step()) return use->Text(0);
  return std::string(fallback);
}

void SqlitePreferences::SetString(std::string_view key, std::string_view value) {
  StatementUse use(impl_->statements.set);
  use->Bind(key).Bind(value).Step();
}

void SqlitePreferences::DeleteKey(std::string_view key) {
  StatementUse use(impl_->statements.remove);
  use->Bind(key).Step();
}

}  // namespace quillfen::backends
