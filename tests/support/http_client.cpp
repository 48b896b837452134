/*
 * Sends requests to a loopback port and turns the answers into Reply values, by two routes that
 * share one parser for head lines. Get and Post run a new libcurl transfer for each call.
 * RawConnection keeps one socket open and frames the answers itself: bytes received beyond the
 * current answer stay in pending_, where the next read begins. Failure to connect or send throws
 * there, while a missing answer is reported in the Reply.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "platform/ascii.h"

namespace quillfen::testing_http {

namespace {

// Takes one line of the head, with or without its line end. "HTTP/1.1 404 Not Found" has spaces at
// 8 and 12, which gives status 404 and reason "Not Found"; without a second space the reason stays
// empty.
void ParseHeadLine(Reply& reply, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    // A transfer can bring several heads, such as an interim 100 before the final answer; clearing
    // here keeps only the last one's headers.
    reply.headers.clear();
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    reply.status = std::stol(line.substr(first + 1, second - first - 1));
    reply.reason = second == std::string::npos ? "" : line.substr(second + 1);
    return;
  }
  const auto colon = line.find(':');
  // Also passes over the blank line with which libcurl ends each head.
  if (colon == std::string::npos) return;
  std::string value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  // A repeated header keeps its last value.
  reply.headers[ToAsciiLower(line.substr(0, colon))] = value;
}

Reply Perform(int port, const std::string& pathAndQuery, const std::vector<std::string>& headers,
              const std::string* postBody) {
  Reply reply;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + pathAndQuery;
  curl_slist* list = nullptr;
  // libcurl does not copy this list, so it is freed only after the transfer.
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The plus sign makes the lambda a plain function pointer, which the variadic setopt needs.
  // Returning anything but the full byte count would abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) {
        static_cast<Reply*>(user)->body.append(data, size * n);
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t n, void* user) {
        ParseHeadLine(*static_cast<Reply*>(user), std::string(data, size * n));
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  if (postBody) {
    // The explicit size lets a body contain zero bytes. The body itself is not copied and has to
    // outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->data());
  }
  // An error status such as 404 still counts as a completed transfer; only a transfer that broke
  // down sets failed.
  reply.failed = curl_easy_perform(curl) != CURLE_OK;
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace

Reply Get(int port, const std::string& pathAndQuery, const std::vector<std::string>& headers) {
  return Perform(port, pathAndQuery, headers, nullptr);
}

Reply Post(int port, const std::string& pathAndQuery, const std::string& body,
           const std::vector<std::string>& headers) {
  return Perform(port, pathAndQuery, headers, &body);
}

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run when a constructor throws, so the socket is closed here.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("could not connect");
  }
}

RawConnection::~RawConnection() { ::close(fd_); }

void RawConnection::Send(const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // One call may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return, where SIGPIPE would end the test process.
    const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<std::size_t>(n);
  }
}

Reply RawConnection::ReadReply() {
  Reply reply;
  // Blocks until bytes come; false means the peer closed or the read failed.
  auto fill = [this] {
    char buffer[8192];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) {
      reply.failed = true;
      return reply;
    }
  }
  // Keeps the last header's line end, so that the loop below finds one for every line. With
  // "HTTP/1.1 200 OK" and "A: b", end is 21 and head is 23 bytes; start moves from 0 to 17 to 23
  // and stops.
  const std::string head = pending_.substr(0, end + 2);
  pending_.erase(0, end + 4);
  std::size_t start = 0;
  while (start < head.size()) {
    const auto lineEnd = head.find("\r\n", start);
    ParseHeadLine(reply, head.substr(start, lineEnd - start));
    start = lineEnd + 2;
  }
  // Without a Content-Length the body is taken as empty, and bytes that follow the head stay in
  // pending_ for the next read.
  const std::size_t length =
      std::stoul(reply.headers.count("content-length") ? reply.headers["content-length"] : "0");
  while (pending_.size() < length) {
    if (!fill()) {
      reply.failed = true;
      return reply;
    }
  }
  reply.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return reply;
}

std::string RawConnection::ReadToEnd() {
  // Begins with what earlier reads received but did not use. A read error ends the text just as a
  // close does.
  std::string out = std::exchange(pending_, {});
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

Reply RawConnection::Request(const std::string& path, int port) {
  Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  return ReadReply();
}

}  // namespace quillfen::testing_http
