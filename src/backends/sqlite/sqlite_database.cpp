#include "backends/sqlite/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/read_only_disk.h"

namespace quillfen::backends {

SqliteStatement::SqliteStatement(const SqliteDatabase& database, sqlite3_stmt* statement,
                                 std::string what)
    : database_(&database), statement_(statement), what_(std::move(what)) {}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : database_(other.database_),
      statement_(std::exchange(other.statement_, nullptr)),
      what_(std::move(other.what_)),
      nextIndex_(other.nextIndex_) {}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

void SqliteStatement::Check(int rc) const {
  if (rc != SQLITE_OK) database_->Fail(what_);
}

SqliteStatement& SqliteStatement::Bind(std::string_view text) {
  // SQLite binds a null pointer as NULL, not as text: an empty view must still point somewhere.
  const char* data = text.data() != nullptr ? text.data() : "";
  Check(sqlite3_bind_text64(statement_, nextIndex_++, data, text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8));
  return *this;
}

SqliteStatement& SqliteStatement::BindBlob(std::string_view bytes) {
  const char* data = bytes.data() != nullptr ? bytes.data() : "";
  Check(sqlite3_bind_blob64(statement_, nextIndex_++, data, bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

SqliteStatement& SqliteStatement::Bind(std::int64_t value) {
  Check(sqlite3_bind_int64(statement_, nextIndex_++, value));
  return *this;
}

bool SqliteStatement::Step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  database_->Fail(what_);
}

std::string SqliteStatement::Text(int column) const {
  // As bytes, which SQLite hands over unconverted, text and blobs alike.
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  return data
             ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
             : std::string();
}

std::int64_t SqliteStatement::Integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

void SqliteStatement::Reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  nextIndex_ = 1;
}

namespace {

constexpr const char* kInMemory = ":memory:";

void KeepOwnerOnly(const std::filesystem::path& file, const std::string& store) {
  // SQLite would create the file with the umask's mode, and its -wal and -shm files take the
  // file's mode: made here first, all three are the owner's alone. A symlink in the file's
  // place would take the store, and what it holds, wherever the link points; a link further up
  // the path (a home folder elsewhere) is the user's own choice and stays allowed.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == ELOOP) {
    throw IoError(store + ": cannot open: it is a symbolic link, which a store is never kept in");
  }
  if (fd >= 0) {
    // A file of another user's (planted while the folder was open to others) would hand them
    // everything the store is given.
    struct stat status {};
    const bool foreign = ::fstat(fd, &status) == 0 && status.st_uid != ::geteuid();
    ::close(fd);
    if (foreign) throw IoError(store + ": cannot open: it belongs to another user");
  }
  // SQLite never makes its write-ahead files links and refuses to open them through one: a
  // link in their place holds nothing of the store's and goes.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string side = file.string() + suffix;
    struct stat status {};
    if (::lstat(side.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) ::unlink(side.c_str());
  }
}

// A read-only disk shows itself in several ways (a write-ahead index that cannot be made, a
// file opened read-only), so the disk is asked as well.
bool Unwritable(int code, int systemError, bool readOnlyDisk) {
  const int primary = code & 0xFF;
  const bool disk =
      primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY;
  return primary == SQLITE_FULL || (disk && readOnlyDisk) ||
         (disk && (systemError == ENOSPC || systemError == EDQUOT || systemError == EROFS));
}

// SQLite takes far shorter paths than the system (512 bytes for a file with the suffix of its
// side files, such as "-journal"), and says of a longer one only that it cannot open it.
std::optional<std::string> TooLongForSqlite(const std::filesystem::path& file) {
  const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return std::nullopt;
  const std::size_t length = std::filesystem::absolute(file).string().size();
  const std::size_t longest = static_cast<std::size_t>(vfs->mxPathname) - std::strlen("-journal");
  if (length <= longest) return std::nullopt;
  return "its path of " + std::to_string(length) + " bytes is longer than the " +
         std::to_string(longest) + " that SQLite takes";
}

}  // namespace

SqliteDatabase::SqliteDatabase(std::string store, const std::filesystem::path& file,
                               std::chrono::milliseconds busyTimeout)
    : store_(std::move(store)) {
  if (file != kInMemory) {
    readOnlyDisk_ = OnReadOnlyDisk(file);
    KeepOwnerOnly(file, store_);
  }
  const int rc =
      sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    if (auto tooLong = file != kInMemory ? TooLongForSqlite(file) : std::nullopt) reason = *tooLong;
    const bool noSpace = db_ != nullptr && Unwritable(sqlite3_extended_errcode(db_),
                                                      sqlite3_system_errno(db_), readOnlyDisk_);
    sqlite3_close_v2(db_);
    if (noSpace) throw SqliteUnwritableError(store_ + ": cannot open: " + reason);
    throw IoError(store_ + ": cannot open: " + reason);
  }
  sqlite3_extended_result_codes(db_, 1);
  if (busyTimeout.count() > 0) sqlite3_busy_timeout(db_, static_cast<int>(busyTimeout.count()));
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close_v2(db_); }

void SqliteDatabase::Fail(std::string_view what) const {
  const std::string message = store_ + ": " + std::string(what) + ": " + sqlite3_errmsg(db_);
  if ((sqlite3_extended_errcode(db_) & 0xFF) == SQLITE_CONSTRAINT) {
    throw SqliteConstraintError(message);
  }
  if (Unwritable(sqlite3_extended_errcode(db_), sqlite3_system_errno(db_), readOnlyDisk_)) {
    throw SqliteUnwritableError(message);
  }
  throw IoError(message);
}

void SqliteDatabase::Fail(std::string_view what, std::string_view reason) const {
  throw IoError(store_ + ": " + std::string(what) + ": " + std::string(reason));
}

void SqliteDatabase::Execute(const char* sql, std::string_view what) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(what);
}

SqliteStatement SqliteDatabase::Prepare(const std::string& sql, std::string_view what,
                                        KeepPrepared keep) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()) + 1,
                         keep == KeepPrepared::Yes ? SQLITE_PREPARE_PERSISTENT : 0, &statement,
                         nullptr) != SQLITE_OK) {
    Fail(what);
  }
  return {*this, statement, std::string(what)};
}

std::int64_t SqliteDatabase::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int SqliteDatabase::Changes() const { return sqlite3_changes(db_); }

SqliteTransaction::SqliteTransaction(SqliteDatabase& database) : database_(database) {
  database_.Execute("BEGIN IMMEDIATE", "cannot begin a transaction");
}

SqliteTransaction::~SqliteTransaction() {
  if (open_) {
    try {
      database_.Execute("ROLLBACK", "cannot roll back");
    } catch (const IoError&) {
      // SQLite has rolled back already when a statement's failure ended the transaction.
    }
  }
}

void SqliteTransaction::Commit() {
  database_.Execute("COMMIT", "cannot commit");
  open_ = false;
}

}  // namespace quillfen::backends
