/*
 * Runs the SQLite wrapper against real database files in a temporary folder. gtest builds the
 * fixture anew for each test, so each starts with an open store and an empty items table. Tests
 * write through db_ and read back with a select or Names(); those on locks, file modes and
 * symbolic links open further stores in the same folder. Most errors are compared by their whole
 * message, so a change of wording in the wrapper has to be made here too.
 */
#include "backends/sqlite/sqlite_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.h"

namespace quillfen::backends {
namespace {

namespace fs = std::filesystem;

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so db_ is already open. NOT NULL and UNIQUE on
  // name are what later tests break on purpose, and a second CREATE TABLE items must fail because
  // of this one.
  SqliteDatabaseTest() {
    db_.Execute("CREATE TABLE items (name TEXT NOT NULL UNIQUE, data BLOB, n INTEGER)",
                "cannot create the table");
  }

  std::vector<std::string> Names() {
    SqliteStatement select = db_.Prepare("SELECT name FROM items ORDER BY rowid", "cannot list");
    std::vector<std::string> names;
    while (select.Step()) names.push_back(select.Text(0));
    return names;
  }

  // The order of these three matters: file_ is built from temp_ and db_ opens file_. Destruction
  // runs the other way, so the connection closes before temp_ goes.
  test_support::TempFolder temp_{"quillfen-sqlite"};
  const fs::path file_ = temp_.path() / "store.sqlite3";
  SqliteDatabase db_{"Test store '" + file_.string() + "'", file_};
};

TEST_F(SqliteDatabaseTest, ValuesComeBackExactlyAndAResetStatementBindsFromTheFirstAgain) {
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;
    std::int64_t number;
  };
  // The lengths are given where a NUL is inside, as a string built from the bare literal would end
  // at it: one byte instead of three for the first text.
  const Case cases[] = {
      {"NULs inside", std::string("a\0b", 3), std::string("\0\xff\0", 3), 0},
      {"non-ASCII", "Grüße 🎲", "\x80\x81", std::numeric_limits<std::int64_t>::min()},
      {"SQL as text", "'); DROP TABLE items; --", "?", std::numeric_limits<std::int64_t>::max()},
      {"empty", "", "", -1},
  };
  SqliteStatement insert = db_.Prepare("INSERT INTO items VALUES (?, ?, ?)", "cannot insert",
                                       SqliteDatabase::KeepPrepared::Yes);
  for (const auto& c : cases) {
    // Reset comes before the binds in each round, the first included, so that the three binds fill
    // parameters 1 to 3 again for each row.
    insert.Reset();
    EXPECT_FALSE(insert.Bind(c.text).BindBlob(c.bytes).Bind(c.number).Step());
  }
  SqliteStatement select =
      db_.Prepare("SELECT name, data, n FROM items WHERE name = ?", "cannot select");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    select.Reset();
    ASSERT_TRUE(select.Bind(c.text).Step());
    EXPECT_EQ(select.Text(0), c.text);
    // The BLOB column is read as text by its length, so NULs and bytes that are not UTF-8 must
    // come back too.
    EXPECT_EQ(select.Text(1), c.bytes);
    EXPECT_EQ(select.Integer(2), c.number);
    EXPECT_FALSE(select.Step());
  }
  // A view without data is the empty text, not NULL, which the column would refuse.
  db_.Execute("DELETE FROM items", "cannot delete");
  db_.Prepare("INSERT INTO items (name) VALUES (?)", "cannot insert")
      .Bind(std::string_view{})
      .Step();
  EXPECT_EQ(Names(), std::vector<std::string>{""});
}

TEST_F(SqliteDatabaseTest, EveryFailureNamesTheStoreWhatItDidAndWhy) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string message;
  };
  const std::string store = "Test store '" + file_.string() + "'";
  // The system takes it: each name is shorter than 256 bytes, the path than 4096.
  const fs::path deep = temp_.path() / std::string(200, 'a') / std::string(200, 'b') /
                        std::string(100, 'c') / "x.sqlite3";
  const Case cases[] = {
      {"an unopenable file",
       [this] {
         const SqliteDatabase other("Other store", temp_.path() / "missing" / "x.sqlite3");
       },
       "Other store: cannot open: unable to open database file"},
      {"a file whose path is longer than SQLite takes",
       [&] {
         // The names and their four slashes alone make 513 bytes (200 + 200 + 100 + 9 + 4), past
         // 504 wherever the temporary folder is. The parents are created so that the length is the
         // only obstacle.
         fs::create_directories(deep.parent_path());
         const SqliteDatabase other("Other store", deep);
       },
       "Other store: cannot open: its path of " + std::to_string(deep.string().size()) +
           " bytes is longer than the 504 that SQLite takes"},
      {"a statement that does not prepare",
       [this] { db_.Prepare("SELECT x FROM nowhere", "cannot read the nothing"); },
       store + ": cannot read the nothing: no such table: nowhere"},
      {"a script that fails", [this] { db_.Execute("CREATE TABLE items (x)", "cannot set up"); },
       store + ": cannot set up: table items already exists"},
      {"a value that does not fit the column",
       [this] {
         // The statement prepares; the constraint is checked only when it runs.
         db_.Prepare("INSERT INTO items (name) VALUES (NULL)", "cannot add an item").Step();
       },
       store + ": cannot add an item: NOT NULL constraint failed: items.name"},
      {"the store's own finding",
       [this] { db_.Fail("the database is corrupt", "row 3 missing from index"); },
       store + ": the database is corrupt: row 3 missing from index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.fail();
      ADD_FAILURE() << "did not fail";
    } catch (const IoError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST_F(SqliteDatabaseTest, ABrokenConstraintIsItsOwnErrorAndTheDatabaseGoesOn) {
  SqliteStatement insert = db_.Prepare("INSERT INTO items (name) VALUES (?)", "cannot add");
  insert.Bind("once").Step();
  insert.Reset();
  EXPECT_THROW(insert.Bind("once").Step(), SqliteConstraintError);
  // A step that threw needs the reset too before the same statement can take new values.
  insert.Reset();
  EXPECT_FALSE(insert.Bind("twice").Step());
  EXPECT_EQ(db_.Changes(), 1);
  // The refused insert used up no rowid: "once" has 1, "twice" gets 2.
  EXPECT_EQ(db_.LastInsertRowId(), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"once", "twice"}));
}

TEST_F(SqliteDatabaseTest, ATransactionLeftWithoutCommitIsRolledBack) {
  {
    SqliteTransaction transaction(db_);
    db_.Execute("INSERT INTO items (name) VALUES ('kept')", "cannot add");
    transaction.Commit();
  }
  try {
    // The exception destroys the transaction on its way out, with no Commit before it, so
    // 'dropped' goes.
    SqliteTransaction transaction(db_);
    db_.Execute("INSERT INTO items (name) VALUES ('dropped')", "cannot add");
    throw std::runtime_error("the batch went wrong");
  } catch (const std::runtime_error&) {
  }
  {
    // A statement that fails inside one leaves nothing of it either.
    SqliteTransaction transaction(db_);
    db_.Execute("INSERT INTO items (name) VALUES ('half')", "cannot add");
    // The clash with the committed 'kept' undoes that one insert only; 'half' is still pending and
    // goes when the scope ends without a commit.
    EXPECT_THROW(db_.Execute("INSERT INTO items (name) VALUES ('kept')", "cannot add"),
                 SqliteConstraintError);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"kept"});
}

TEST_F(SqliteDatabaseTest, AWriterThatCannotTakeTheLockFailsNamingTheStore) {
  // Beginning takes the write lock at once, with nothing written yet, so the second connection
  // fails in the constructor of its transaction rather than at a later write.
  SqliteTransaction holding(db_);
  SqliteDatabase other("Second connection", file_);
  try {
    SqliteTransaction blocked(other);
    ADD_FAILURE() << "took the lock another transaction holds";
  } catch (const IoError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Second connection: cannot begin a transaction: database is locked");
  }
  holding.Commit();
  // The commit freed the lock, and the failed attempt left the second connection able to begin
  // again.
  SqliteTransaction now(other);
  now.Commit();
}

// A store may hold secrets (the member's session, the stand-ins' signing keys and tokens).
TEST_F(SqliteDatabaseTest, ANewStoreIsTheOwnersAloneWhateverTheUmask) {
  // A umask of 0 takes nothing away from the mode a file is created with, so 0600 has to come from
  // the store itself.
  const mode_t before = ::umask(0);
  const fs::path file = temp_.path() / "open.sqlite3";
  {
    SqliteDatabase db("Open store", file);
    // Write-ahead logging and the write after it bring the -wal and -shm files into being. They
    // are looked at while db is open, as SQLite removes them when the last connection closes.
    db.Execute("PRAGMA journal_mode=WAL", "cannot switch to write-ahead logging");
    db.Execute("CREATE TABLE t (x)", "cannot create the table");
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      struct stat status {};
      ASSERT_EQ(::stat((file.string() + suffix).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
  }
  ::umask(before);
}

// A link planted where a store belongs must not take the store, and what it holds, elsewhere.
TEST_F(SqliteDatabaseTest, ASymlinkInTheStoresPlaceIsRefusedAndItsTargetLeftAlone) {
  const fs::path elsewhere = temp_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path existing = elsewhere / "existing";
  std::ofstream(existing) << "someone else's file";
  struct Case {
    const char* name;
    fs::path target;
  };
  // Following the first link would create a file at its target; following the second would open
  // someone else's.
  const Case cases[] = {{"to a missing file", elsewhere / "missing"},
                        {"to an existing file", existing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path link = temp_.path() / "linked.sqlite3";
    // Removes the link of the round before, not its target; in the first round there is nothing to
    // remove, which is no error.
    fs::remove(link);
    fs::create_symlink(c.target, link);
    try {
      SqliteDatabase db("Linked store", link);
      db.Execute("CREATE TABLE t (x)", "cannot create the table");
      ADD_FAILURE() << "opened a store through a symlink";
    } catch (const IoError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Linked store: cannot open: it is a symbolic link, which a store is never kept in");
    }
  }
  EXPECT_FALSE(fs::exists(elsewhere / "missing"));
  std::ifstream in(existing);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's file");
}

}  // namespace
}  // namespace quillfen::backends
