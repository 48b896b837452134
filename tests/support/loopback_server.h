#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1, port 0, for the tests of HTTP clients and of pages
// in a browser. Each connection is served on its own thread; the server records every request it
// read and answers it with one fixed reply or with what a handler returns for it.
//   test_support::LoopbackServer server({.status = 500, .body = "broken"});
//   http.Send({.url = server.Url("/auth/v1/token")}); server.Requests()[0].Header("Authorization");
//   test_support::LoopbackServer site([](const test_support::ReceivedRequest& r) {
//     return r.Path() == "/page.html" ? test_support::HtmlReply("<p>hi</p>")
//                                     : test_support::HtmlReply("", 404);
//   });

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillfen::test_support {

// A descriptor closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct ReceivedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Empty when absent; `present` tells the two apart.
  std::string Header(const std::string& name, bool* present = nullptr) const;
  std::string Path() const;   // the target up to its '?'
  std::string Query() const;  // what follows the '?', empty without one
};

struct ScriptedReply {
  int status = 200;
  std::string reason{};  // empty: the usual phrase for the status
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  bool hold = false;  // never answer: wait until the client leaves or the server stops
  // Answer the first request of a connection and keep the connection open; read a second
  // request on it and close without an answer, as a server does whose idle timer just ran out.
  bool dropSecondRequest = false;
  // Send the body in pieces of this many bytes, each in its own write; 0 for one write.
  std::size_t pieceBytes = 0;
  bool chunked = false;  // Transfer-Encoding: chunked instead of Content-Length
};

// Replies for a browser: typed, and never cached, so that every load reaches the server.
ScriptedReply HtmlReply(std::string body, int status = 200);
ScriptedReply JsonReply(std::string body, int status = 200);
ScriptedReply RedirectReply(std::string location);  // 302 Found

class LoopbackServer {
 public:
  // Called for each request, one call at a time, on the server's threads.
  using Handler = std::function<ScriptedReply(const ReceivedRequest&)>;

  // Listening when constructed. The first gives every request the same reply.
  explicit LoopbackServer(ScriptedReply reply);
  // A template, so that a braced reply never stands for a handler.
  template <typename F>
  requires std::is_invocable_r_v<ScriptedReply, F&, const ReceivedRequest&>
  explicit LoopbackServer(F handler) : LoopbackServer(Listening{}, Handler(std::move(handler))) {}
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& target) const;
  std::vector<ReceivedRequest> Requests() const;
  // Each waits at most 10 s and says whether the count was reached.
  bool WaitForRequests(std::size_t count);
  bool WaitForClientsGone(std::size_t count);

 private:
  enum class ShouldKeepAlive { No, Yes };
  struct Listening {};

  LoopbackServer(Listening, Handler handler);

  // Waits until fd is readable; false when the server is stopping.
  bool WaitReadable(int fd);
  void Accept();
  bool ReadMore(int fd, std::string& buffer);
  void Serve(int fd);
  // Reads one request from `buffer` and the connection and records it; false when the
  // connection ended first.
  bool ReadRequest(int fd, std::string& buffer, ReceivedRequest& request);
  // False when the client has gone or the reply holds the connection until then.
  bool Answer(int fd, const ScriptedReply& reply, ShouldKeepAlive keepAlive);

  Handler handler_;
  std::mutex handlerMutex_;  // one handler call at a time
  Fd listener_;
  int port_ = 0;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedRequest> requests_;
  std::size_t clientsGone_ = 0;
  std::vector<std::thread> connections_;  // touched only by the accepting thread until it ends
  std::thread acceptor_;
};

// A loopback port that is bound but not listening: it stays ours, and every connection to it
// is refused.
class RefusingPort {
 public:
  RefusingPort();
  int Port() const { return port_; }

 private:
  Fd socket_;
  int port_ = 0;
};

}  // namespace quillfen::test_support
