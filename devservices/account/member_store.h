#pragma once
// The stand-in's members, refresh tokens and account-deletion requests, in one SQLite file.
// Passwords are kept only as salted PBKDF2-HMAC-SHA256 hashes and refresh tokens only as
// SHA-256 digests, so the file holds no secret a member or the companion app could reuse.
//   MemberStore store(dataFolder / "accounts.sqlite3", 600000);
//   std::optional<Member> member = store.Authenticate(email, password);

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillfen::backends {
class SqliteDatabase;
}  // namespace quillfen::backends

namespace quillfen::devservices {

struct Member {
  std::int64_t id = 0;
  std::string email;
  std::string accountId;  // the Ostravel account id (a UUID)
  std::string kavId;      // the Kav account id
};

class MemberExists : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Not thread-safe: the account service serialises its calls.
class MemberStore {
 public:
  // `iterations` applies to passwords set from now on; each hash keeps its own count.
  MemberStore(const std::filesystem::path& file, int iterations);
  ~MemberStore();
  MemberStore(const MemberStore&) = delete;
  MemberStore& operator=(const MemberStore&) = delete;

  // E-mail addresses compare without regard to ASCII letter case.
  Member Create(const std::string& email, const std::string& password);  // throws MemberExists
  std::optional<Member> Find(const std::string& email);
  std::optional<Member> ById(std::int64_t id);
  // The same answer (none) for an unknown address and a wrong password.
  std::optional<Member> Authenticate(const std::string& email, const std::string& password);
  // Sets a new password for an existing member (the development member's setting may change).
  void SetPassword(std::int64_t memberId, const std::string& password);

  struct RefreshGrant {
    std::int64_t memberId;
    std::string clientId;
  };
  void AddRefreshToken(const std::string& token, std::int64_t memberId,
                       const std::string& clientId);
  std::optional<RefreshGrant> FindRefreshToken(const std::string& token);
  // Returns how many were revoked.
  int RevokeRefreshTokens(std::int64_t memberId);

  void RecordDeletionRequest(const std::string& email, const std::string& reason);
  int DeletionRequestCount();

 private:
  std::unique_ptr<backends::SqliteDatabase> db_;
  int iterations_;
};

}  // namespace quillfen::devservices
