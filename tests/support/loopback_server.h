#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1, port 0, for the tests of HTTP clients: it serves one
// connection at a time, gives every request the same reply and records what it received.
//   test_support::LoopbackServer server({.status = 500, .body = "broken"});
//   http.Send({.url = server.Url("/auth/v1/token")}); server.Requests()[0].Header("Authorization");

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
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
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Empty when absent; `present` tells the two apart.
  std::string Header(const std::string& name, bool* present = nullptr) const;
};

struct ScriptedReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  bool echoTarget = false;  // the body is the request target
  bool hold = false;        // never answer: wait until the client leaves or the server stops
  // Answer the first request of a connection and keep the connection open; read a second
  // request on it and close without an answer, as a server does whose idle timer just ran out.
  bool dropSecondRequest = false;
  // Send the body in pieces of this many bytes, each in its own write; 0 for one write.
  std::size_t pieceBytes = 0;
  bool chunked = false;  // Transfer-Encoding: chunked instead of Content-Length
};

class LoopbackServer {
 public:
  // Listening when constructed.
  explicit LoopbackServer(ScriptedReply reply);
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
  enum class ShouldAnswer { No, Yes };

  // Waits until fd is readable; false when the server is stopping.
  bool WaitReadable(int fd);
  void Serve();
  bool ReadMore(int fd, std::string& buffer);
  void Handle(int fd);
  // Reads one request from `buffer` and the connection, records it and answers it; false when
  // the connection ended first.
  bool HandleOne(int fd, std::string& buffer, ShouldKeepAlive keepAlive,
                 ShouldAnswer answer = ShouldAnswer::Yes);

  ScriptedReply reply_;
  Fd listener_;
  int port_ = 0;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedRequest> requests_;
  std::size_t clientsGone_ = 0;
  std::thread thread_;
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
