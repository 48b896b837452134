#include "collector/event_store.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/iso_time.h"

namespace quillfen::devservices {
namespace {

struct DbDeleter {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

constexpr const char* kSchema = R"sql(
  PRAGMA journal_mode = WAL;
  PRAGMA synchronous = NORMAL;
  CREATE TABLE IF NOT EXISTS events (
    sequence INTEGER PRIMARY KEY AUTOINCREMENT,
    message_id TEXT NOT NULL UNIQUE,
    type TEXT NOT NULL,
    name TEXT NOT NULL,
    received_at TEXT NOT NULL,
    json TEXT NOT NULL);
  CREATE TABLE IF NOT EXISTS counts (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
  INSERT OR IGNORE INTO counts VALUES ('duplicates', 0), ('batches', 0), ('refused', 0);
)sql";

std::string Column(sqlite3_stmt* s, int i) {
  const auto* text = sqlite3_column_text(s, i);
  return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

struct EventStore::Impl {
  std::unique_ptr<sqlite3, DbDeleter> db;
  mutable std::mutex mutex;
  mutable std::condition_variable stored;

  void Check(int rc, const char* what) const {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
      throw IoError(std::string("Collector store: ") + what + ": " + sqlite3_errmsg(db.get()));
    }
  }
  Statement Prepare(const char* sql) const {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db.get(), sql, -1, &s, nullptr), sql);
    return Statement(s);
  }
  void Exec(const char* sql) const {
    Check(sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr), sql);
  }
  std::int64_t Scalar(const char* sql) const {
    Statement s = Prepare(sql);
    Check(sqlite3_step(s.get()), sql);
    return sqlite3_column_int64(s.get(), 0);
  }
  std::vector<StoredEvent> Rows(const char* sql, std::int64_t a, int limit) const {
    Statement s = Prepare(sql);
    sqlite3_bind_int64(s.get(), 1, a);
    sqlite3_bind_int(s.get(), 2, limit);
    std::vector<StoredEvent> rows;
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      rows.push_back(
          {sqlite3_column_int64(s.get(), 0),
           Column(s.get(), 1),
           {Column(s.get(), 2), Column(s.get(), 3), Column(s.get(), 4), Column(s.get(), 5)}});
    }
    return rows;
  }
};

EventStore::EventStore(const std::filesystem::path& file) : impl_(std::make_unique<Impl>()) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  impl_->db.reset(db);
  if (rc != SQLITE_OK) throw IoError("Cannot open the collector store " + file.string());
  sqlite3_busy_timeout(db, 2000);
  impl_->Exec(kSchema);
}

EventStore::~EventStore() = default;

StoreOutcome EventStore::Store(const std::vector<ReceivedEvent>& batch) {
  StoreOutcome outcome;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->Exec("BEGIN IMMEDIATE");
    try {
      Statement insert = impl_->Prepare(
          "INSERT OR IGNORE INTO events (message_id, type, name, received_at, json) "
          "VALUES (?, ?, ?, ?, ?)");
      const std::string now = IsoUtcMillis(std::chrono::system_clock::now());
      for (const auto& event : batch) {
        sqlite3_reset(insert.get());
        sqlite3_bind_text(insert.get(), 1, event.messageId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 2, event.type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 3, event.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 4, now.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 5, event.json.c_str(), -1, SQLITE_TRANSIENT);
        impl_->Check(sqlite3_step(insert.get()), "insert");
        if (sqlite3_changes(impl_->db.get()) == 1) {
          ++outcome.added;
        } else {
          ++outcome.duplicates;
        }
      }
      Statement count =
          impl_->Prepare("UPDATE counts SET value = value + ? WHERE name = 'duplicates'");
      sqlite3_bind_int(count.get(), 1, outcome.duplicates);
      impl_->Check(sqlite3_step(count.get()), "count duplicates");
      impl_->Exec("UPDATE counts SET value = value + 1 WHERE name = 'batches'");
      impl_->Exec("COMMIT");
    } catch (...) {
      sqlite3_exec(impl_->db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  impl_->stored.notify_all();
  return outcome;
}

void EventStore::CountRefused() {
  std::lock_guard lock(impl_->mutex);
  impl_->Exec("UPDATE counts SET value = value + 1 WHERE name = 'refused'");
}

CollectorCounts EventStore::Counts() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->Scalar("SELECT COUNT(*) FROM events"),
          impl_->Scalar("SELECT value FROM counts WHERE name = 'duplicates'"),
          impl_->Scalar("SELECT value FROM counts WHERE name = 'batches'"),
          impl_->Scalar("SELECT value FROM counts WHERE name = 'refused'")};
}

std::vector<StoredEvent> EventStore::List(std::int64_t afterSequence, int limit) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->Rows(
      "SELECT sequence, received_at, message_id, type, name, json FROM events "
      "WHERE sequence > ? ORDER BY sequence LIMIT ?",
      afterSequence, limit);
}

std::vector<StoredEvent> EventStore::Latest(int limit) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->Rows(
      "SELECT sequence, received_at, message_id, type, name, json FROM events "
      "WHERE sequence > ? ORDER BY sequence DESC LIMIT ?",
      0, limit);
}

void EventStore::Clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->Exec("DELETE FROM events; UPDATE counts SET value = 0");
}

bool EventStore::WaitForEvents(std::int64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->stored.wait_for(
      lock, timeout, [&] { return impl_->Scalar("SELECT COUNT(*) FROM events") >= count; });
}

}  // namespace quillfen::devservices
