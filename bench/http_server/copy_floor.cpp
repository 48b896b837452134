// The copy floor of a loopback server that sends a file through one 16 KiB buffer: read the
// file into the buffer, write the buffer to a TCP connection over 127.0.0.1, again and again,
// while a second thread reads the other end. Prints the median rate of a few runs; a server
// that copies through such a buffer cannot go faster on this machine.
//   http_copy_floor FILE [TOTAL_BYTES] [RUNS]
// With `serve`, the same copy as a bare HTTP server: every request on 127.0.0.1:PORT is
// answered with FILE through one 16 KiB buffer, one connection at a time. It is what a real
// client (curl) gets from a server that does nothing but that copy.
//   http_copy_floor serve PORT FILE

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(2);
}

double OneRun(const char* file, std::uint64_t total) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Die("listen");
  }
  std::thread receiver([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) Die("accept");
    std::vector<char> buffer(256 * 1024);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  });
  const int in = ::open(file, O_RDONLY | O_CLOEXEC);
  const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (in < 0) Die(file);
  int one = 1;
  ::setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const auto start = std::chrono::steady_clock::now();
  if (::connect(out, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Die("connect");
  char buffer[16 * 1024];
  std::uint64_t sent = 0;
  off_t offset = 0;
  while (sent < total) {
    ssize_t n = ::pread(in, buffer, sizeof buffer, offset);
    if (n == 0) {
      offset = 0;
      continue;
    }
    if (n < 0) Die("pread");
    offset += n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w <= 0) Die("write");
      done += w;
    }
    sent += static_cast<std::uint64_t>(n);
  }
  ::close(out);
  receiver.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(in);
  ::close(listener);
  return static_cast<double>(sent) / seconds / 1e9;
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t w = ::write(fd, data, size);
    if (w <= 0) return;  // the client went away
    data += w;
    size -= static_cast<std::size_t>(w);
  }
}

[[noreturn]] void Serve(int port, const char* file) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0) {
    Die("listen");
  }
  char buffer[16 * 1024];
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The request is not parsed: whatever was asked, the file is the answer.
    const int in = ::open(file, O_RDONLY | O_CLOEXEC);
    if (::read(client, buffer, sizeof buffer) > 0 && in >= 0) {
      const off_t size = ::lseek(in, 0, SEEK_END);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                               "\r\nConnection: close\r\n\r\n";
      WriteAll(client, head.data(), head.size());
      off_t offset = 0;
      for (ssize_t n; (n = ::pread(in, buffer, sizeof buffer, offset)) > 0; offset += n) {
        WriteAll(client, buffer, static_cast<std::size_t>(n));
      }
    }
    if (in >= 0) ::close(in);
    ::close(client);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "serve") Serve(std::atoi(argv[2]), argv[3]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [TOTAL_BYTES] [RUNS] | serve PORT FILE\n", argv[0]);
    return 2;
  }
  const std::uint64_t total = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1ull << 30;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  std::vector<double> rates;
  for (int i = 0; i < runs; ++i) rates.push_back(OneRun(argv[1], total));
  std::sort(rates.begin(), rates.end());
  std::printf("COPYFLOOR GBps=%.3f runs=%d bytes=%llu\n", rates[rates.size() / 2], runs,
              static_cast<unsigned long long>(total));
  return 0;
}
