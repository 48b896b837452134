/*
 * Writes preferences to a real file and reads them back, often through a second store after the
 * first was closed or its process killed. The fixture gives a folder, a file path and a log but
 * opens no store, so each test decides when one opens; a store in its own block is closed before
 * the next one reads the file. ReadBytes and WriteBytes go past the store, to spoil a file and to
 * show that a refused one was left as it was.
 */
#include "backends/sqlite/sqlite_preferences.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/capturing_log.h"
#include "support/temp_folder.h"

namespace quillfen::backends {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& file, const std::string& bytes, std::streamoff offset = 0) {
  // Opening for both reading and writing keeps what the file holds, which lets offset patch the
  // middle of it, but fails when there is no file; the second open, for writing alone, creates it.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) out.open(file, std::ios::binary | std::ios::out);
  out.seekp(offset);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SqlitePreferencesTest : public ::testing::Test {
 protected:
  test_support::TempFolder temp_{"quillfen-prefs"};
  const fs::path folder_ = temp_.path();
  const fs::path file_ = folder_ / "prefs.sqlite3";
  fakes::CapturingLog log_;
};

TEST_F(SqlitePreferencesTest, ValuesSurviveCloseAndReopen) {
  {
    SqlitePreferences prefs(file_, log_);
    prefs.SetString("IV", "first");
    prefs.SetString("IV", "second");
    prefs.SetString("AccountId", "abc");
    prefs.SetString("KavId", "gone");
    prefs.DeleteKey("KavId");
  }
  SqlitePreferences prefs(file_, log_);
  EXPECT_EQ(prefs.GetString("IV"), "second");
  EXPECT_EQ(prefs.GetString("AccountId"), "abc");
  EXPECT_FALSE(prefs.HasKey("KavId"));
  EXPECT_EQ(prefs.GetString("KavId", "fallback"), "fallback");
}

// The store holds the session: it and its write-ahead files are the owner's alone, whatever
// the umask.
TEST_F(SqlitePreferencesTest, TheStoreAndItsWriteAheadFilesAreTheOwnersAlone) {
  // Under 022 a file created with 0644 would stay readable by others, so 0600 has to be the
  // store's own doing.
  const mode_t before = ::umask(022);
  {
    SqlitePreferences prefs(file_, log_);
    prefs.SetString("IV", "x");
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      struct stat status {};
      ASSERT_EQ(::stat((file_.string() + suffix).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
  }
  ::umask(before);
}

TEST_F(SqlitePreferencesTest, TextIsStoredExactly) {
  struct Case {
    const char* name;
    std::string key;
    std::string value;
  };
  const Case cases[] = {
      {"non-ASCII", "Grüße", "日本語 🎲 naïve"},
      {"empty value", "AppVersion", ""},
      {"SQL in key and value", "'; DROP TABLE preferences; --", "\" OR 1=1 --"},
      {"embedded NUL", std::string("a\0b", 3), std::string("x\0y\0", 4)},
      {"empty key", "", "value of the empty key"},
  };
  {
    SqlitePreferences prefs(file_, log_);
    for (const auto& c : cases) prefs.SetString(c.key, c.value);
  }
  SqlitePreferences prefs(file_, log_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(prefs.HasKey(c.key));
    EXPECT_EQ(prefs.GetString(c.key, "fallback"), c.value);
  }
  EXPECT_FALSE(prefs.HasKey("a"));  // the key with a NUL is not cut short
}

// A default-built view has no data pointer at all; it is the empty text all the same, as a
// key and as a value, and the same key as "".
TEST_F(SqlitePreferencesTest, AViewWithoutDataIsTheEmptyText) {
  SqlitePreferences prefs(file_, log_);
  prefs.SetString("AppVersion", std::string_view{});
  EXPECT_TRUE(prefs.HasKey("AppVersion"));
  EXPECT_EQ(prefs.GetString("AppVersion", "fallback"), "");

  prefs.SetString(std::string_view{}, "first");
  EXPECT_TRUE(prefs.HasKey(""));
  EXPECT_TRUE(prefs.HasKey(std::string_view{}));
  prefs.SetString("", "second");
  EXPECT_EQ(prefs.GetString(std::string_view{}), "second");
  prefs.DeleteKey(std::string_view{});
  EXPECT_FALSE(prefs.HasKey(""));
}

TEST_F(SqlitePreferencesTest, DeletingAnAbsentKeyDoesNothing) {
  SqlitePreferences prefs(file_, log_);
  prefs.SetString("AccessToken", "kept");
  EXPECT_NO_THROW(prefs.DeleteKey("IV"));
  EXPECT_NO_THROW(prefs.DeleteKey("IV"));
  EXPECT_EQ(prefs.GetString("AccessToken"), "kept");
  EXPECT_EQ(prefs.GetString("IV"), "");
}

// A child sets keys and tells the parent through a pipe after each set returns;
// the parent SIGKILLs it mid-stream. Every acknowledged value must be on disk.
TEST_F(SqlitePreferencesTest, KilledWriterLosesNoAcknowledgedValue) {
  int acks[2];
  ASSERT_EQ(::pipe(acks), 0);
  // The store is opened in the child, after the fork, as an SQLite connection must not be carried
  // across one.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child ends by _exit or by the kill, so it never runs gtest's code after the test or the
  // fixture's destructors while the parent still uses the folder.
  if (child == 0) {
    ::close(acks[0]);
    try {
      SqlitePreferences prefs(file_, log_);
      for (int i = 0; i < 100000; ++i) {
        prefs.SetString("key" + std::to_string(i), "value" + std::to_string(i));
        if (::write(acks[1], &i, sizeof(i)) != sizeof(i)) ::_exit(3);
      }
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(1);  // never killed: the parent reports it
  }
  ::close(acks[1]);
  int acknowledged = -1;
  int index = 0;
  // Ends at the end of the pipe, which comes once the child is dead, since the parent has closed
  // its own write end; otherwise the read would wait for ever.
  while (::read(acks[0], &index, sizeof(index)) == sizeof(index)) {
    acknowledged = index;
    // Indexes arrive in order, so the kill is sent once. Acknowledgements already in the pipe are
    // still read after it and count, so the last may be above 300.
    if (acknowledged == 300) ::kill(child, SIGKILL);
  }
  ::close(acks[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
  ASSERT_GE(acknowledged, 300);

  SqlitePreferences prefs(file_, log_);
  // Keys 0 to the last acknowledged are checked, 301 at least; a set after that may have reached
  // the file or not.
  for (int i = 0; i <= acknowledged; ++i) {
    ASSERT_EQ(prefs.GetString("key" + std::to_string(i), "missing"), "value" + std::to_string(i))
        << "key" << i;
  }
}

TEST_F(SqlitePreferencesTest, UnsoundStoresAreReportedByNameAndLeftUntouched) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& file);
  };
  const Case cases[] = {
      {"garbage",
       [](const fs::path& file) {
         WriteBytes(file, std::string(3000, '\x5a') + "this is not a database");
       }},
      {"damaged pages",
       [](const fs::path& file) {
         {
           fakes::CapturingLog log;
           SqlitePreferences prefs(file, log);
           // 500 values of 200 bytes make 100000 bytes, far more than one page of 4096, so page 2
           // is in use. Closing the store at the end of the block moves the log into the main
           // file, so the damage hits pages that will be read.
           for (int i = 0; i < 500; ++i)
             prefs.SetString("key" + std::to_string(i), std::string(200, 'v'));
         }
         WriteBytes(file, std::string(4096, '\xff'), 4096);  // page 2, keeping the header
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    c.prepare(file_);
    const std::string before = ReadBytes(file_);
    try {
      SqlitePreferences prefs(file_, log_);
      ADD_FAILURE() << "opened an unsound store";
    } catch (const IoError& error) {
      EXPECT_NE(std::string(error.what()).find(file_.string()), std::string::npos) << error.what();
    }
    EXPECT_EQ(ReadBytes(file_), before);
  }
}

TEST_F(SqlitePreferencesTest, UnopenablePathsAreReportedByName) {
  // A missing parent folder, and a folder in the file's place: both must throw rather than fall
  // back to memory, which is for a disk that cannot be written.
  const fs::path paths[] = {folder_ / "missing-folder" / "prefs.sqlite3", folder_};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    try {
      SqlitePreferences prefs(path, log_);
      ADD_FAILURE() << "opened " << path;
    } catch (const IoError& error) {
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace quillfen::backends
