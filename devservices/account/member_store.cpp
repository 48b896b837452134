#include "member_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <utility>
#include <vector>

#include "platform/errors.h"
#include "token_signer.h"

namespace quillfen::devservices {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return out;
}

std::string Pbkdf2(const std::string& password, const std::string& salt, int iterations) {
  std::string hash(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(hash.size()),
                        reinterpret_cast<unsigned char*>(hash.data())) != 1) {
    throw CryptographicError("PBKDF2 failed");
  }
  return hash;
}

std::string NewUuid() {
  std::string bytes = RandomBytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string hex = Hex(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// The digest under which a refresh token is kept and found.
std::string TokenDigest(const std::string& token) { return Hex(Sha256(token)); }

constexpr const char* kSchema = R"(
  PRAGMA journal_mode = WAL;
  CREATE TABLE IF NOT EXISTS members (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    account_id TEXT NOT NULL,
    kav_id TEXT NOT NULL,
    salt BLOB NOT NULL,
    hash BLOB NOT NULL,
    iterations INTEGER NOT NULL,
    created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
  CREATE TABLE IF NOT EXISTS refresh_tokens (
    digest TEXT PRIMARY KEY,
    member_id INTEGER NOT NULL REFERENCES members(id),
    client_id TEXT NOT NULL,
    revoked INTEGER NOT NULL DEFAULT 0,
    created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
  CREATE TABLE IF NOT EXISTS deletion_requests (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL,
    reason TEXT NOT NULL,
    created TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
)";

}  // namespace

struct MemberStore::Database {
  explicit Database(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      const std::string reason = handle ? sqlite3_errmsg(handle) : "out of memory";
      sqlite3_close(handle);
      throw IoError("Cannot open " + file.string() + ": " + reason);
    }
    char* error = nullptr;
    if (sqlite3_exec(handle, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string reason = error ? error : "unknown";
      sqlite3_free(error);
      sqlite3_close(handle);
      throw IoError("Cannot set up " + file.string() + ": " + reason);
    }
  }
  ~Database() { sqlite3_close(handle); }

  // One prepared statement with its values bound in order; finalised on scope exit.
  class Statement {
   public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
      if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) Fail();
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(const std::string& text) {
      Check(sqlite3_bind_text(statement_, ++index_, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT));
      return *this;
    }
    Statement& BindBlob(const std::string& bytes) {
      Check(sqlite3_bind_blob(statement_, ++index_, bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT));
      return *this;
    }
    Statement& Bind(std::int64_t value) {
      Check(sqlite3_bind_int64(statement_, ++index_, value));
      return *this;
    }
    // True while there is a row.
    bool Step() {
      const int rc = sqlite3_step(statement_);
      if (rc == SQLITE_ROW) return true;
      if (rc == SQLITE_DONE) return false;
      if (rc == SQLITE_CONSTRAINT) throw MemberExists("constraint");
      Fail();
    }
    std::string Text(int column) const {
      const auto* data = sqlite3_column_blob(statement_, column);
      return data ? std::string(static_cast<const char*>(data),
                                static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                  : std::string();
    }
    std::int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }

   private:
    void Check(int rc) {
      if (rc != SQLITE_OK) Fail();
    }
    [[noreturn]] void Fail() { throw IoError(std::string("SQLite: ") + sqlite3_errmsg(db_)); }
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    int index_ = 0;
  };

  sqlite3* handle = nullptr;
};

MemberStore::MemberStore(const std::filesystem::path& file, int iterations)
    : db_(std::make_unique<Database>(file)), iterations_(iterations) {}

MemberStore::~MemberStore() = default;

namespace {
constexpr const char* kSelectMember = "SELECT id, email, account_id, kav_id FROM members ";

}  // namespace

Member MemberStore::Create(const std::string& email, const std::string& password) {
  const std::string salt = RandomBytes(kSaltBytes);
  Member member{0, email, NewUuid(), "kav-" + Hex(RandomBytes(6))};
  Database::Statement insert(db_->handle,
                             "INSERT INTO members (email, account_id, kav_id, salt, hash, "
                             "iterations) VALUES (?, ?, ?, ?, ?, ?)");
  insert.Bind(email).Bind(member.accountId).Bind(member.kavId).BindBlob(salt);
  insert.BindBlob(Pbkdf2(password, salt, iterations_)).Bind(std::int64_t{iterations_});
  try {
    insert.Step();
  } catch (const MemberExists&) {
    throw MemberExists("A member with this e-mail address exists");
  }
  member.id = sqlite3_last_insert_rowid(db_->handle);
  return member;
}

std::optional<Member> MemberStore::Find(const std::string& email) {
  Database::Statement select(db_->handle, (std::string(kSelectMember) + "WHERE email = ?").c_str());
  select.Bind(email);
  if (!select.Step()) return std::nullopt;
  return Member{select.Integer(0), select.Text(1), select.Text(2), select.Text(3)};
}

std::optional<Member> MemberStore::ById(std::int64_t id) {
  Database::Statement select(db_->handle, (std::string(kSelectMember) + "WHERE id = ?").c_str());
  select.Bind(id);
  if (!select.Step()) return std::nullopt;
  return Member{select.Integer(0), select.Text(1), select.Text(2), select.Text(3)};
}

std::optional<Member> MemberStore::Authenticate(const std::string& email,
                                                const std::string& password) {
  Database::Statement select(db_->handle,
                             "SELECT id, salt, hash, iterations FROM members WHERE email = ?");
  select.Bind(email);
  if (!select.Step()) {
    // The same work as for a member, so the answer's timing does not tell who is one.
    Pbkdf2(password, std::string(kSaltBytes, '\0'), iterations_);
    return std::nullopt;
  }
  const std::string expected = select.Text(2);
  const std::string actual = Pbkdf2(password, select.Text(1), static_cast<int>(select.Integer(3)));
  if (expected.size() != actual.size() ||
      CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) != 0) {
    return std::nullopt;
  }
  return ById(select.Integer(0));
}

void MemberStore::SetPassword(std::int64_t memberId, const std::string& password) {
  const std::string salt = RandomBytes(kSaltBytes);
  Database::Statement update(db_->handle,
                             "UPDATE members SET salt = ?, hash = ?, iterations = ? WHERE id = ?");
  update.BindBlob(salt).BindBlob(Pbkdf2(password, salt, iterations_));
  update.Bind(std::int64_t{iterations_}).Bind(memberId);
  update.Step();
}

void MemberStore::AddRefreshToken(const std::string& token, std::int64_t memberId,
                                  const std::string& clientId) {
  Database::Statement insert(
      db_->handle, "INSERT INTO refresh_tokens (digest, member_id, client_id) VALUES (?, ?, ?)");
  insert.Bind(TokenDigest(token)).Bind(memberId).Bind(clientId);
  insert.Step();
}

std::optional<MemberStore::RefreshGrant> MemberStore::FindRefreshToken(const std::string& token) {
  Database::Statement select(db_->handle,
                             "SELECT member_id, client_id FROM refresh_tokens "
                             "WHERE digest = ? AND revoked = 0");
  select.Bind(TokenDigest(token));
  if (!select.Step()) return std::nullopt;
  return RefreshGrant{select.Integer(0), select.Text(1)};
}

int MemberStore::RevokeRefreshTokens(std::int64_t memberId) {
  Database::Statement update(
      db_->handle, "UPDATE refresh_tokens SET revoked = 1 WHERE member_id = ? AND revoked = 0");
  update.Bind(memberId);
  update.Step();
  return sqlite3_changes(db_->handle);
}

void MemberStore::RecordDeletionRequest(const std::string& email, const std::string& reason) {
  Database::Statement insert(db_->handle,
                             "INSERT INTO deletion_requests (email, reason) VALUES (?, ?)");
  insert.Bind(email).Bind(reason);
  insert.Step();
}

int MemberStore::DeletionRequestCount() {
  Database::Statement select(db_->handle, "SELECT COUNT(*) FROM deletion_requests");
  select.Step();
  return static_cast<int>(select.Integer(0));
}

}  // namespace quillfen::devservices
