/*
 * Keeps events and four tallies in SQLite behind one connection and one mutex. Public methods take
 * the mutex and then call the helpers of Impl, which do no locking themselves. Store writes a
 * batch and its counters in one transaction, then wakes the threads blocked in WaitForEvents,
 * which count the rows again. List and Latest share one row reader and differ only in their SQL.
 */
#include "collector/event_store.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "backends/sqlite/sqlite_database.h"
#include "platform/errors.h"
#include "platform/iso_time.h"

namespace quillfen::devservices {
namespace {

using backends::SqliteDatabase;
using backends::SqliteStatement;

// Runs at each opening, so each statement must leave existing data alone: tables are created only
// when missing, and the counters are seeded only when their names are absent. AUTOINCREMENT keeps
// sequence numbers from being reused after rows are deleted, so a reader's last seen sequence
// stays usable across Clear. The UNIQUE message_id is what detects duplicates.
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

}  // namespace

// The mutex serialises every use of the connection.
struct EventStore::Impl {
  explicit Impl(const std::filesystem::path& file)
      : db("Collector store '" + file.string() + "'", file, std::chrono::milliseconds(2000)) {
    db.Execute(kSchema, "cannot set up the tables");
  }

  // Reads the first column of the first row without checking that there is one, so the query must
  // yield a row. COUNT(*) does, and the counter rows are seeded by the schema. The caller holds
  // the mutex.
  std::int64_t Scalar(const char* sql, std::string_view what) {
    SqliteStatement statement = db.Prepare(sql, what);
    statement.Step();
    return statement.Integer(0);
  }
  // The SQL must take two parameters, a sequence bound and a limit, and select its columns in the
  // order read here: sequence, received_at, message_id, type, name, json.
  std::vector<StoredEvent> Rows(const char* sql, std::int64_t a, int limit) {
    SqliteStatement select = db.Prepare(sql, "cannot list the events");
    select.Bind(a).Bind(std::int64_t{limit});
    std::vector<StoredEvent> rows;
    while (select.Step()) {
      rows.push_back({select.Integer(0),
                      select.Text(1),
                      {select.Text(2), select.Text(3), select.Text(4), select.Text(5)}});
    }
    return rows;
  }

  SqliteDatabase db;
  std::mutex mutex;
  std::condition_variable stored;
};

// The clock is kept by reference and must outlive the store.
EventStore::EventStore(const std::filesystem::path& file, const WallClock& clock)
    : clock_(clock), impl_(std::make_unique<Impl>(file)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
EventStore::~EventStore() = default;

StoreOutcome EventStore::Store(const std::vector<ReceivedEvent>& batch) {
  StoreOutcome outcome;
  {
    // Declared first in the block, so it is released last, after the statement and the transaction
    // are gone.
    std::lock_guard lock(impl_->mutex);
    SqliteDatabase& db = impl_->db;
    backends::SqliteTransaction transaction(db);
    SqliteStatement insert = db.Prepare(
        "INSERT OR IGNORE INTO events (message_id, type, name, received_at, json) "
        "VALUES (?, ?, ?, ?, ?)",
        "cannot store an event");
    // Taken once, so all events of a batch carry the same arrival time.
    const std::string now = IsoUtcMillis(clock_.Now());
    for (const auto& event : batch) {
      insert.Reset();
      insert.Bind(event.messageId).Bind(event.type).Bind(event.name).Bind(now).Bind(event.json);
      insert.Step();
      // An ignored insert changes no row. With an empty table, a batch of m1, m2, m1 gives added 2
      // and duplicates 1: repeats within a batch count too.
      if (db.Changes() == 1) {
        ++outcome.added;
      } else {
        ++outcome.duplicates;
      }
    }
    db.Prepare("UPDATE counts SET value = value + ? WHERE name = 'duplicates'",
               "cannot count duplicates")
        .Bind(std::int64_t{outcome.duplicates})
        .Step();
    // An empty batch also counts as one.
    db.Execute("UPDATE counts SET value = value + 1 WHERE name = 'batches'",
               "cannot count a batch");
    transaction.Commit();
  }
  // Notified after the mutex is released, so that a woken waiter can take it at once.
  impl_->stored.notify_all();
  return outcome;
}

void EventStore::CountRefused() {
  std::lock_guard lock(impl_->mutex);
  impl_->db.Execute("UPDATE counts SET value = value + 1 WHERE name = 'refused'",
                    "cannot count a refusal");
}

CollectorCounts EventStore::Counts() const {
  std::lock_guard lock(impl_->mutex);
  // The order of these values must follow the fields of CollectorCounts.
  return {impl_->Scalar("SELECT COUNT(*) FROM events", "cannot count the events"),
          impl_->Scalar("SELECT value FROM counts WHERE name = 'duplicates'",
                        "cannot read the count of duplicates"),
          impl_->Scalar("SELECT value FROM counts WHERE name = 'batches'",
                        "cannot read the count of batches"),
          impl_->Scalar("SELECT value FROM counts WHERE name = 'refused'",
                        "cannot read the count of refusals")};
}

std::vector<StoredEvent> EventStore::List(std::int64_t afterSequence, int limit) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->Rows(
      "SELECT sequence, received_at, message_id, type, name, json FROM events "
      "WHERE sequence > ? ORDER BY sequence LIMIT ?",
      afterSequence, limit);
}

// Sequences start at 1, so the bound 0 admits every row and lets this share Rows with List. With
// sequences 1 to 5 and limit 2 it returns 5, then 4.
std::vector<StoredEvent> EventStore::Latest(int limit) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->Rows(
      "SELECT sequence, received_at, message_id, type, name, json FROM events "
      "WHERE sequence > ? ORDER BY sequence DESC LIMIT ?",
      0, limit);
}

void EventStore::Clear() {
  std::lock_guard lock(impl_->mutex);
  // The counter rows are zeroed, not deleted, because the later updates and Scalar rely on them.
  impl_->db.Execute("DELETE FROM events; UPDATE counts SET value = 0", "cannot clear");
}

bool EventStore::WaitForEvents(std::int64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The wait gives up the mutex while it sleeps, so Store can proceed, and holds it whenever the
  // condition runs. The condition must therefore not call Counts, which would lock the same mutex
  // again. A count of 0 or less returns true at once.
  return impl_->stored.wait_for(lock, timeout, [&] {
    return impl_->Scalar("SELECT COUNT(*) FROM events", "cannot count the events") >= count;
  });
}

}  // namespace quillfen::devservices
