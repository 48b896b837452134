#pragma once
// Loopback HTTP clients for the server tests: libcurl for ordinary requests, a raw keep-alive
// connection for requests that should stay open or that no client library sends.

#include <map>
#include <string>
#include <vector>

namespace quillfen::testing_http {

struct Reply {
  long status = 0;
  std::string reason;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool failed = false;  // no answer: the connection was closed or refused
};

// Sends the path exactly as given (no dot-segment squashing).
Reply Get(int port, const std::string& pathAndQuery, const std::vector<std::string>& headers = {});
// The body goes as is; give a Content-Type among the headers when it matters.
Reply Post(int port, const std::string& pathAndQuery, const std::string& body,
           const std::vector<std::string>& headers = {});

class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void Send(const std::string& text);
  // Reads one answer with a Content-Length; failed when the connection closed first.
  Reply ReadReply();
  Reply Request(const std::string& path, int port);
  // Everything until the server closes the connection.
  std::string ReadToEnd();
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string pending_;
};

}  // namespace quillfen::testing_http
