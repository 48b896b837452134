#pragma once
// The HTTP request facility on libcurl: one worker thread drives every transfer
// through a multi handle, so Send() returns at once and the caller never blocks.
//   backends::CurlHttp http;
//   auto request = http.Send({.method = "GET", .url = url, .timeoutSeconds = 8});

#include <cstddef>
#include <memory>

#include "platform/http_request.h"

namespace quillfen::backends {

struct CurlHttpOptions {
  // A larger body is not kept, not even in part: the request ends with a data-processing
  // error and no body. The account service's token and error documents are a few KB.
  std::size_t maxBodyBytes = 1024 * 1024;
};

// Requests may outlive the facility; those still unfinished when it is
// destroyed end as connection errors.
class CurlHttp : public HttpRequestFacility {
 public:
  explicit CurlHttp(CurlHttpOptions options = {});
  ~CurlHttp() override;
  CurlHttp(const CurlHttp&) = delete;
  CurlHttp& operator=(const CurlHttp&) = delete;

  // Throws std::invalid_argument for a method other than "GET" or "POST" and
  // for header names or values that hold line breaks.
  std::unique_ptr<HttpRequest> Send(HttpRequestSpec spec) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::backends
