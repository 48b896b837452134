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

SqlitePreferences::SqlitePreferences(std::filesystem::path file, Log& log)
    : file_(std::move(file)), log_(log) {
  try {
    impl_ = std::make_unique<Impl>(file_, file_);
  } catch (const SqliteUnwritableError& error) {
    // A full or read-only disk must not keep the app from starting; the session it holds
    // waits for a run that can write.
    keptInMemory_ = error.what();
    impl_ = std::make_unique<Impl>(file_, ":memory:");
    log_.Warning(*keptInMemory_ +
                 "; the preferences are kept in memory for this run, and the file as it is");
  }
}

// A disk that fills up or turns read-only while the app runs costs the rest of the run's
// writes their file, not the write: the store moves into memory with all it holds (the file
// can still be read), and the file stays as the last write that reached it left it.
void SqlitePreferences::Write(const std::function<void(Impl&)>& write) {
  try {
    write(*impl_);
    return;
  } catch (const SqliteUnwritableError& error) {
    if (keptInMemory_) throw;
    auto memory = std::make_unique<Impl>(file_, ":memory:");
    SqliteStatement all =
        impl_->db.Prepare("SELECT key, value FROM preferences", "cannot read the values");
    while (all.Step()) {
      StatementUse use(memory->statements.set);
      use->Bind(all.Text(0)).Bind(all.Text(1)).Step();
    }
    impl_ = std::move(memory);
    keptInMemory_ = error.what();
    log_.Warning(*keptInMemory_ +
                 "; the preferences are kept in memory for the rest of this run, and the file "
                 "as the last write that reached it left it");
  }
  write(*impl_);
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
  Write([&](Impl& impl) {
    StatementUse use(impl.statements.set);
    use->Bind(key).Bind(value).Step();
  });
}

void SqlitePreferences::DeleteKey(std::string_view key) {
  Write([&](Impl& impl) {
    StatementUse use(impl.statements.remove);
    use->Bind(key).Step();
  });
}

}  // namespace quillfen::backends
