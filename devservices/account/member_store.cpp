/*
 * Keeps members, refresh tokens and deletion requests in SQLite tables, passing values as bound
 * parameters of prepared statements. Passwords enter through Create and SetPassword, each of which
 * draws a new salt; Authenticate derives the hash again from the salt and iteration count stored
 * in the member's row. Refresh tokens are digested before they are stored or looked up, so a token
 * can be recognised but not read back. A token that is found yields a member id, which ById turns
 * into the member.
 */
#include "member_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <utility>
#include <vector>

#include "backends/sqlite/sqlite_database.h"
#include "platform/errors.h"
#include "token_signer.h"

namespace quillfen::devservices {

namespace {

using backends::SqliteDatabase;
using backends::SqliteStatement;

constexpr std::size_t kSaltBytes = 16;
// The full length of a SHA-256 output. After a change here, hashes stored earlier fail the size
// comparison in Authenticate.
constexpr std::size_t kHashBytes = 32;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // The cast matters where char is signed: byte 0xE9 must give index 14 and then 9, so "e9", not
    // a negative index.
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
    // Without this check a failed derivation would return the buffer of zeros as if it were a
    // hash.
    throw CryptographicError("PBKDF2 failed");
  }
  return hash;
}

std::string NewUuid() {
  std::string bytes = RandomBytes(16);
  // Bytes 6 and 8 keep their low bits and get fixed high ones: 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF below.
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string hex = Hex(bytes);
  // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12.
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

MemberStore::MemberStore(const std::filesystem::path& file, int iterations)
    : db_(std::make_unique<SqliteDatabase>("Member store '" + file.string() + "'", file)),
      iterations_(iterations) {
  db_->Execute(kSchema, "cannot set up the tables");
}

// Defined here because the header only declares SqliteDatabase, and unique_ptr needs the complete
// type to delete it.
MemberStore::~MemberStore() = default;

namespace {
// MemberOf reads these columns by position, so the order here and there must agree. The trailing
// space lets a WHERE clause be appended.
constexpr const char* kSelectMember = "SELECT id, email, account_id, kav_id FROM members ";

Member MemberOf(const SqliteStatement& row) {
  return {row.Integer(0), row.Text(1), row.Text(2), row.Text(3)};
}

}  // namespace

Member MemberStore::Create(const std::string& email, const std::string& password) {
  const std::string salt = RandomBytes(kSaltBytes);
  // The id stays 0 until the insert has given the row its number.
  Member member{0, email, NewUuid(), "kav-" + Hex(RandomBytes(6))};
  SqliteStatement insert = db_->Prepare(
      "INSERT INTO members (email, account_id, kav_id, salt, hash, iterations) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      "cannot create a member");
  insert.Bind(email).Bind(member.accountId).Bind(member.kavId).BindBlob(salt);
  insert.BindBlob(Pbkdf2(password, salt, iterations_)).Bind(std::int64_t{iterations_});
  // The UNIQUE rule on the e-mail decides, so no lookup is needed first. Only a constraint error
  // becomes MemberExists; other database errors pass through.
  try {
    insert.Step();
  } catch (const backends::SqliteConstraintError&) {
    throw MemberExists("A member with this e-mail address exists");
  }
  // Read directly after the insert, before another one on this connection can change it.
  member.id = db_->LastInsertRowId();
  return member;
}

// The member returned carries the address as it was stored, which may differ in letter case from
// the one asked for.
std::optional<Member> MemberStore::Find(const std::string& email) {
  SqliteStatement select =
      db_->Prepare(std::string(kSelectMember) + "WHERE email = ?", "cannot find a member");
  if (!select.Bind(email).Step()) return std::nullopt;
  return MemberOf(select);
}

std::optional<Member> MemberStore::ById(std::int64_t id) {
  SqliteStatement select =
      db_->Prepare(std::string(kSelectMember) + "WHERE id = ?", "cannot find a member");
  if (!select.Bind(id).Step()) return std::nullopt;
  return MemberOf(select);
}

std::optional<Member> MemberStore::Authenticate(const std::string& email,
                                                const std::string& password) {
  SqliteStatement select = db_->Prepare(
      "SELECT id, salt, hash, iterations FROM members WHERE email = ?", "cannot find a member");
  if (!select.Bind(email).Step()) {
    // The same work as for a member, so the answer's timing does not tell who is one.
    Pbkdf2(password, std::string(kSaltBytes, '\0'), iterations_);
    return std::nullopt;
  }
  const std::string expected = select.Text(2);
  // Uses the row's own count, so a hash made with 100000 iterations still verifies after the store
  // is opened with 600000.
  const std::string actual = Pbkdf2(password, select.Text(1), static_cast<int>(select.Integer(3)));
  // CRYPTO_memcmp reads the same length from both sides, hence the size check first. It does not
  // stop at the first difference, so its timing does not show how much matched.
  if (expected.size() != actual.size() ||
      CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) != 0) {
    return std::nullopt;
  }
  return ById(select.Integer(0));
}

// Replaces salt, hash and count together, since a hash can be checked only with the other two. An
// unknown id changes no row and raises no error.
void MemberStore::SetPassword(std::int64_t memberId, const std::string& password) {
  const std::string salt = RandomBytes(kSaltBytes);
  SqliteStatement update =
      db_->Prepare("UPDATE members SET salt = ?, hash = ?, iterations = ? WHERE id = ?",
                   "cannot set a password");
  update.BindBlob(salt).BindBlob(Pbkdf2(password, salt, iterations_));
  update.Bind(std::int64_t{iterations_}).Bind(memberId);
  update.Step();
}

void MemberStore::AddRefreshToken(const std::string& token, std::int64_t memberId,
                                  const std::string& clientId) {
  // The digest is the primary key, so adding the same token twice fails. New rows count as not
  // revoked by the column's default.
  db_->Prepare("INSERT INTO refresh_tokens (digest, member_id, client_id) VALUES (?, ?, ?)",
               "cannot add a refresh token")
      .Bind(TokenDigest(token))
      .Bind(memberId)
      .Bind(clientId)
      .Step();
}

std::optional<MemberStore::RefreshGrant> MemberStore::FindRefreshToken(const std::string& token) {
  SqliteStatement select = db_->Prepare(
      "SELECT member_id, client_id FROM refresh_tokens WHERE digest = ? AND revoked = 0",
      "cannot find a refresh token");
  // An unknown token and a revoked one give the same answer, none.
  if (!select.Bind(TokenDigest(token)).Step()) return std::nullopt;
  return RefreshGrant{select.Integer(0), select.Text(1)};
}

int MemberStore::RevokeRefreshTokens(std::int64_t memberId) {
  // Skipping rows already revoked keeps the count to new ones: with three tokens, one of them
  // revoked before, this returns 2, and a second call returns 0.
  db_->Prepare("UPDATE refresh_tokens SET revoked = 1 WHERE member_id = ? AND revoked = 0",
               "cannot revoke refresh tokens")
      .Bind(memberId)
      .Step();
  return db_->Changes();
}

// Stores the address as plain text with no link to a member, so one without a member can be
// recorded too. The member's own row is not touched.
void MemberStore::RecordDeletionRequest(const std::string& email, const std::string& reason) {
  db_->Prepare("INSERT INTO deletion_requests (email, reason) VALUES (?, ?)",
               "cannot record a deletion request")
      .Bind(email)
      .Bind(reason)
      .Step();
}

int MemberStore::DeletionRequestCount() {
  SqliteStatement select =
      db_->Prepare("SELECT COUNT(*) FROM deletion_requests", "cannot count deletion requests");
  // COUNT(*) yields one row even for an empty table, so the result of Step() needs no check.
  select.Step();
  return static_cast<int>(select.Integer(0));
}

}  // namespace quillfen::devservices
