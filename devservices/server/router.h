#pragma once
// Dispatches requests by method and exact path to handlers; an unknown path is answered 404,
// a known path with another method 405 with an Allow header.
//   Router router; router.Add("GET", "/v1/events", ListEvents);
//   HttpServer server(options, router.Handler());

#include <map>
#include <string>
#include <utility>

#include "server/http_server.h"

namespace quillfen::devservices {

class Router {
 public:
  // Throws std::logic_error when the method and path are already routed.
  void Add(const std::string& method, const std::string& path, RequestHandler handler);
  ServerResponse Dispatch(const ServerRequest& request) const;
  // Dispatches through this router, which must outlive the handler.
  RequestHandler Handler() const {
    return [this](const ServerRequest& request) { return Dispatch(request); };
  }

 private:
  std::map<std::pair<std::string, std::string>, RequestHandler> routes_;  // (path, method)
};

// A JSON error document {"error": message} with the given status.
ServerResponse JsonError(int status, const std::string& message);

}  // namespace quillfen::devservices
