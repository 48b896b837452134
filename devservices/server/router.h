#pragma once
// Dispatches requests by method and exact path to handlers; an unknown path is answered 404,
// a known path with another method 405 with an Allow header. The method kAnyMethod takes every
// method of its path that has no route of its own, for a handler that refuses in its own words.
//   Router router; router.Add("GET", "/v1/events", ListEvents);
//   HttpServer server(options, router.Handler());

#include <map>
#include <string>
#include <utility>

#include "server/http_server.h"

namespace quillfen::devservices {

inline constexpr const char* kAnyMethod = "*";

class Router {
 public:
  Router() = default;
  // `refusal` words the 404 and 405 answers; empty: JsonError.
  explicit Router(RefusalAnswer refusal) : refusal_(std::move(refusal)) {}

  // Throws std::logic_error when the method and path are already routed.
  void Add(const std::string& method, const std::string& path, RequestHandler handler);
  ServerResponse Dispatch(const ServerRequest& request) const;
  // Dispatches through this router, which must outlive the handler.
  RequestHandler Handler() const {
    return [this](const ServerRequest& request) { return Dispatch(request); };
  }

 private:
  RefusalAnswer refusal_;
  std::map<std::pair<std::string, std::string>, RequestHandler> routes_;  // (path, method)
};

// A JSON error document {"error": message} with the given status.
ServerResponse JsonError(int status, const std::string& message);

}  // namespace quillfen::devservices
