#pragma once
// What a listener shares with its connections and their answers: the limits, the queue of
// complete requests, the answers that are over, the stop, and the connections waiting for a
// request, oldest first, from which one makes room at the cap.

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "backends/http_listener/beast_http_listener.h"
#include "platform/http_listener.h"
#include "platform/log.h"

namespace quillfen::backends::listener {

class Session;

struct Shared {
  Shared(HttpListenerLimits l, Log* log, HttpListenerRefusalWording wording)
      : limits(l),
        log(log),
        wording(std::move(wording)),
        stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (stopEvent < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~Shared() { ::close(stopEvent); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  const HttpListenerLimits limits;
  Log* const log;
  const HttpListenerRefusalWording wording;  // empty: refusals without a body
  // Guards queue, done, stopped and serving, which Stop and answers made on other threads
  // reach.
  std::mutex mutex;
  std::deque<HttpListenerContext> queue;
  // Connections whose answers are over, to be carried on by the thread that runs them.
  std::vector<std::pair<std::shared_ptr<Session>, bool>> done;
  bool stopped = false;
  // GetContext runs the connections, or is about to: an answer completed now, on another
  // thread, has to wake it.
  bool serving = false;
  std::atomic<std::size_t> connections{0};
  // Readable once Stop has run: wakes an answer that waits for a slow reader.
  const int stopEvent;
  std::atomic<bool> stopping{false};
  // Connections waiting for a complete request, whether or not part of one has come, the
  // longest-waiting first. Handlers only.
  std::list<std::weak_ptr<Session>> waiting;
};

}  // namespace quillfen::backends::listener
