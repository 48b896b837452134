#pragma once
// One SQLite file that a store keeps its data in: the connection, prepared statements whose
// values are bound in order, and transactions. Every failure throws IoError naming the store
// and what it was doing: "Collector store 'FILE': cannot store a batch: database is locked".
//   SqliteDatabase db("Member store '" + file.string() + "'", file);
//   auto select = db.Prepare("SELECT id FROM members WHERE email = ?", "cannot find a member");
//   if (select.Bind(email).Step()) id = select.Integer(0);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quillfen::backends {

// A statement broke a constraint (a second row with a unique value, for one).
class SqliteConstraintError : public IoError {
  using IoError::IoError;
};

// The disk had no room (or the user's quota none) for what a statement or the opening wrote, or
// cannot be written at all (mounted read-only).
class SqliteUnwritableError : public IoError {
  using IoError::IoError;
};

class SqliteDatabase;

// A prepared statement, finalised with the object. Not for two threads at once.
class SqliteStatement {
 public:
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Each binds the next placeholder, from the first on; text and bytes are copied.
  SqliteStatement& Bind(std::string_view text);
  SqliteStatement& BindBlob(std::string_view bytes);
  SqliteStatement& Bind(std::int64_t value);
  // Runs to the next row: true while there is one, false once the statement is done.
  bool Step();
  // A column of the current row: its bytes, NULs included ("" for NULL), or its integer.
  std::string Text(int column) const;
  std::int64_t Integer(int column) const;
  // Back to the start with no values bound, for the next use of a statement that is kept; a
  // read left unreset would hold its snapshot of the database open.
  void Reset();

 private:
  friend class SqliteDatabase;
  SqliteStatement(const SqliteDatabase& database, sqlite3_stmt* statement, std::string what);
  void Check(int rc) const;

  const SqliteDatabase* database_;
  sqlite3_stmt* statement_;
  std::string what_;  // what the statement does, as errors name it
  int nextIndex_ = 1;
};

// Opened in SQLite's multi-thread mode: one thread at a time, which the store sees to.
class SqliteDatabase {
 public:
  enum class KeepPrepared { No, Yes };

  // Opens the file, creating it when it does not exist, the owner's alone (0600, and so its
  // -wal and -shm files); a symlink in its place is refused. ":memory:" is a store in memory
  // only. `store` names the store in every error, the file included.
  SqliteDatabase(std::string store, const std::filesystem::path& file,
                 std::chrono::milliseconds busyTimeout = {});
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs one statement or several, with no values and no rows.
  void Execute(const char* sql, std::string_view what);
  // KeepPrepared::Yes for a statement used over and over for the life of the store.
  SqliteStatement Prepare(const std::string& sql, std::string_view what,
                          KeepPrepared keep = KeepPrepared::No);
  // Of the last insert, and the rows the last statement changed.
  std::int64_t LastInsertRowId() const;
  int Changes() const;

  // "STORE: WHAT: SQLite's message for the last failure", a SqliteConstraintError when that
  // broke a constraint.
  [[noreturn]] void Fail(std::string_view what) const;
  // "STORE: WHAT: REASON", for what the store finds wrong itself.
  [[noreturn]] void Fail(std::string_view what, std::string_view reason) const;

 private:
  std::string store_;
  sqlite3* db_ = nullptr;
  bool readOnlyDisk_ = false;  // the file's file system is mounted read-only
};

// BEGIN IMMEDIATE, so that the write lock is taken at once or not at all; ROLLBACK when the
// transaction ends without Commit(), as when an exception leaves its scope.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDatabase& database);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  void Commit();

 private:
  SqliteDatabase& database_;
  bool open_ = true;
};

}  // namespace quillfen::backends
