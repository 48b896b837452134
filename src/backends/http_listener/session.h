#pragma once
// One connection of the listener, from its accept to its close: reads each request, and its
// body where the listener takes bodies, within its deadlines (the first byte, the whole
// request, the idle time between requests), refuses what it cannot take, and queues a
// complete request with its answer. Runs on the listener's I/O context; while an answer is
// outstanding nothing here touches the connection.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>

#include "backends/http_listener/listener_state.h"
#include "backends/http_listener/request_target.h"

namespace quillfen::backends::listener {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, Shared& shared);
  ~Session();

  void Start();

  // A handler, after the answer was completed or dropped.
  void OnResponseDone(bool keepAlive);

  // A handler. Idempotent.
  void CloseNow();

  // Any thread: wakes the thread that runs the connections.
  void Wake();

  int NativeHandle() { return socket_.native_handle(); }
  Shared& shared() const { return shared_; }

 private:
  void ArmTimer(std::chrono::milliseconds after);
  void DisarmTimer() { deadline_ = std::chrono::steady_clock::time_point::max(); }
  void WaitForDeadline();

  void EnterWaiting();
  void LeaveWaiting();

  void WaitForRequest(std::chrono::milliseconds bound);
  void ReadHeader();
  bool FailRead(boost::beast::error_code ec);
  void OnHeader(boost::beast::error_code ec);
  void OnBody(boost::beast::error_code ec);
  void Dispatch();
  void WriteErrorAndClose(int status);

  static constexpr std::size_t kFirstRead = 4096;

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  Shared& shared_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::optional<Target> target_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool timerPending_ = false;
  bool timedOut_ = false;
  std::optional<std::list<std::weak_ptr<Session>>::iterator> waitingAt_;
};

}  // namespace quillfen::backends::listener
