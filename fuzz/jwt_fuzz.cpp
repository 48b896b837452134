// The JWT decoder on any token text: a malformed token is a FormatError or a JsonError, never
// a crash or another failure, and the id operations agree with the claims they read.

#include <cstddef>
#include <cstdint>

#include "account/jwt.h"
#include "backends/openssl/openssl_crypto.h"
#include "fuzz_check.h"

using quillfen::FormatError;
using quillfen::JsonError;
using quillfen::Jwt;
using quillfen::JwtRefreshPayload;
using quillfen::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view token = quillfen::fuzz::AsText(data, size);
  quillfen::backends::OpenSslCrypto crypto;
  try {
    const JwtRefreshPayload claims = Jwt::ExtractPayload<JwtRefreshPayload>(crypto, token);
    const bool hasQx = claims.scopes && claims.scopes->qx;
    try {
      const auto accountId = Jwt::GetQXAccountId<JwtRefreshPayload>(crypto, token);
      const auto kavId = Jwt::GetKavAccountId<JwtRefreshPayload>(crypto, token);
      Check(hasQx, "the ids are read only from claims with scopes.qx");
      Check(accountId == claims.scopes->qx->ext_id, "GetQXAccountId reads scopes.qx.ext_id");
      Check(kavId == claims.scopes->qx->acc_id, "GetKavAccountId reads scopes.qx.acc_id");
    } catch (const FormatError&) {
      Check(!hasQx, "the ids fail only for claims without scopes.qx");
    }
  } catch (const FormatError&) {
  } catch (const JsonError&) {
  }
  return 0;
}
