/*
 * Loads or draws one RSA key, derives its id, and signs and checks tokens with it, on top of small
 * base64url, digest and random helpers. The constructor settles the key and then the id; signing
 * puts that id in the header, and signing and verifying share the key without changing it. OpenSSL
 * objects are held in owning pointers, so an exception midway still frees them.
 */
#include "token_signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fstream>
#include <stdexcept>

#include "platform/errors.h"
#include "private_file.h"

namespace quillfen::devservices {

// Defined here so that the header needs no OpenSSL include; for the same reason the destructor is
// defaulted in this source, where Key is complete.
struct TokenSigner::Key {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{nullptr, &EVP_PKEY_free};
};

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Stops inside the open kid string: Sign appends the key id and the closing quote and brace. The
// id is base64url text, so it needs no JSON escaping.
constexpr const char* kHeaderStart = R"({"alg":"RS256","typ":"JWT","kid":")";

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw IoError("Cannot read the signing key " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string PublicKeyDer(EVP_PKEY* pkey) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the buffer itself, and the caller must release it
  // with OPENSSL_free.
  const int size = i2d_PUBKEY(pkey, &der);
  if (size <= 0) throw CryptographicError("Cannot encode the public key");
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return out;
}

}  // namespace

std::string Base64Url(std::string_view bytes) {
  // Four characters for each three bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
  // writes. A 32-byte digest gets 45: 44 are text, and dropping one '=' leaves 43.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::string Base64UrlDecode(std::string_view text) {
  std::string standard(text);
  while (!standard.empty() && standard.back() == '=') standard.pop_back();
  for (char& c : standard) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      throw std::invalid_argument("not base64url text");
    }
  }
  // Four characters carry three bytes, so one left over would hold 6 bits, less than a byte.
  if (standard.size() % 4 == 1) throw std::invalid_argument("not base64url text");
  // Remainders 0, 2 and 3 need 0, 2 and 1 signs: 43 characters take one and become 44.
  const std::size_t padding = (4 - standard.size() % 4) % 4;
  standard.append(padding, '=');
  std::string bytes(standard.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(standard.data()),
                                static_cast<int>(standard.size()));
  if (n < 0) throw std::invalid_argument("not base64url text");
  // EVP_DecodeBlock counts padding as zero bytes. For those 44 characters it returns 33, and
  // taking off the one sign gives back 32.
  bytes.resize(static_cast<std::size_t>(n) - padding);
  return bytes;
}

std::string Sha256(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

std::string RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw CryptographicError("The secure random generator failed");
  }
  return bytes;
}

TokenSigner::TokenSigner(const std::filesystem::path& keyFile) : key_(std::make_unique<Key>()) {
  if (std::filesystem::exists(keyFile)) {
    const std::string pem = ReadFile(keyFile);
    // The BIO reads straight from pem without copying it, so pem has to outlive it.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    key_->pkey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key_->pkey || EVP_PKEY_get_base_id(key_->pkey.get()) != EVP_PKEY_RSA) {
      throw FormatError("The signing key " + keyFile.string() + " is not an RSA key");
    }
  } else {
    key_->pkey.reset(EVP_RSA_gen(2048));
    if (!key_->pkey) throw CryptographicError("Cannot draw an RSA key");
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (PEM_write_bio_PrivateKey(bio.get(), key_->pkey.get(), nullptr, nullptr, 0, nullptr,
                                 nullptr) != 1) {
      throw CryptographicError("Cannot encode the signing key");
    }
    // data points into memory owned by the BIO; the string built below copies it before the BIO is
    // freed.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    CreateOwnerOnlyFolder(keyFile.parent_path());
    // If another process creates the file after the exists check, this throws instead of
    // overwriting that key.
    WriteOwnerOnlyFile(keyFile, std::string(data, static_cast<std::size_t>(size)), Replace::No);
    drewKey_ = true;
  }
  // Computed for loaded and drawn keys alike, so the same key file gives the same id after a
  // restart. The full digest is 43 characters, of which 16 are kept.
  keyId_ = Base64Url(Sha256(PublicKeyDer(key_->pkey.get()))).substr(0, 16);
}

TokenSigner::~TokenSigner() = default;

std::string TokenSigner::Sign(const nlohmann::ordered_json& claims) const {
  const std::string input =
      Base64Url(kHeaderStart + keyId_ + "\"}") + "." + Base64Url(claims.dump());
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The first EVP_DigestSign has no output buffer and only reports the largest size the signature
  // can take; the second signs and sets size to the length used.
  std::size_t size = 0;
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    throw CryptographicError("Cannot sign a token");
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    throw CryptographicError("Cannot sign a token");
  }
  signature.resize(size);
  return input + "." + Base64Url(signature);
}

bool TokenSigner::Verify(std::string_view token) const {
  const auto first = token.find('.');
  const auto second = token.rfind('.');
  if (first == std::string_view::npos || first == second) return false;
  // Bad base64url, bad JSON, a header that is no object or an alg that is no string all throw, and
  // the catch turns them into false.
  try {
    const auto header = nlohmann::json::parse(Base64UrlDecode(token.substr(0, first)));
    if (header.value("alg", "") != "RS256") return false;
    const std::string signature = Base64UrlDecode(token.substr(second + 1));
    // The signature covers the text up to the last dot exactly as it arrived, so the input is cut
    // from the token and not re-encoded. The payload counts as signed bytes and is not decoded
    // here.
    const std::string_view input = token.substr(0, second);
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey.get()) ==
               1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                            input.size()) == 1;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quillfen::devservices
