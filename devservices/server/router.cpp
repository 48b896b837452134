/*
 * Finds a request's handler in a map ordered by path and then method, trying the exact method
 * before kAnyMethod and building a refusal last. A handler's exception passes through to the
 * caller. No lock guards the map, so Add must not run while requests are being dispatched.
 */
#include "server/router.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quillfen::devservices {

void Router::Add(const std::string& method, const std::string& path, RequestHandler handler) {
  if (!routes_.emplace(std::make_pair(path, method), std::move(handler)).second) {
    throw std::logic_error("Router: " + method + " " + path + " is routed twice");
  }
}

ServerResponse Router::Dispatch(const ServerRequest& request) const {
  auto found = routes_.find({request.path, request.method});
  if (found != routes_.end()) return found->second(request);
  found = routes_.find({request.path, kAnyMethod});
  if (found != routes_.end()) return found->second(request);
  std::string allowed;
  // An empty method sorts before every other, so the walk starts at the path's first route; GET
  // and POST routes give "GET, POST".
  for (auto it = routes_.lower_bound({request.path, ""});
       it != routes_.end() && it->first.first == request.path; ++it) {
    allowed += (allowed.empty() ? "" : ", ") + it->first.second;
  }
  const RefusalAnswer& refuse = refusal_ ? refusal_ : RefusalAnswer(JsonError);
  if (allowed.empty()) return refuse(404, "No such resource: " + request.path);
  ServerResponse answer = refuse(405, "Method not allowed; use " + allowed);
  answer.headers.emplace_back("Allow", allowed);
  return answer;
}

ServerResponse JsonError(int status, const std::string& message) {
  ServerResponse answer;
  answer.status = status;
  // Invalid UTF-8, which a request path may bring into the message, is replaced; the default
  // handling would throw.
  answer.body = nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                        nlohmann::json::error_handler_t::replace);
  return answer;
}

}  // namespace quillfen::devservices
