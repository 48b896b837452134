#pragma once
// The answer to one request, written by the serving thread straight to the connection's
// socket: the head gathered with small pieces of the body, large pieces sent at once behind
// it, within the listener's stall bound and rate floor.

#include <memory>
#include <string_view>

#include "platform/http_listener.h"

namespace quillfen::backends::listener {

class Session;

// The status's reason phrase, or "" for a status without one.
std::string_view DefaultReason(int status);

// The answer to the request that `session` has just read; the session is carried on (or
// closed) once the answer is over.
std::unique_ptr<HttpListenerResponse> MakeResponse(std::shared_ptr<Session> session, bool keepAlive,
                                                   bool headRequest, unsigned version);

}  // namespace quillfen::backends::listener
