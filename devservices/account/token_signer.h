#pragma once
// Signs the stand-in's access tokens as RS256 JWS compact tokens under an RSA key that is
// drawn at the first start and kept, readable only by its owner, in the data folder.
//   TokenSigner signer(dataFolder / "signing-key.pem");
//   std::string token = signer.Sign(claims);

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quillfen::devservices {

class TokenSigner {
 public:
  // Throws IoError when the key file cannot be read or written, FormatError when it holds no
  // RSA key, CryptographicError when a key cannot be drawn or encoded.
  explicit TokenSigner(const std::filesystem::path& keyFile);
  ~TokenSigner();
  TokenSigner(const TokenSigner&) = delete;
  TokenSigner& operator=(const TokenSigner&) = delete;

  // True when this start drew the key.
  bool DrewKey() const { return drewKey_; }
  // The header's "kid": a digest of the public key, so a new key shows as a new id.
  const std::string& KeyId() const { return keyId_; }

  std::string Sign(const nlohmann::ordered_json& claims) const;
  // True when token is a compact JWS with an RS256 header signed by this key.
  bool Verify(std::string_view token) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  bool drewKey_ = false;
  std::string keyId_;
};

// RFC 4648 section 5, without padding.
std::string Base64Url(std::string_view bytes);
// Accepts text with or without padding; throws std::invalid_argument on other characters.
std::string Base64UrlDecode(std::string_view text);
// SHA-256 of the bytes.
std::string Sha256(std::string_view bytes);
// Bytes from OpenSSL's secure generator.
std::string RandomBytes(std::size_t count);

}  // namespace quillfen::devservices
