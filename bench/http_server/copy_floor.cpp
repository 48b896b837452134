// The copy floor of a loopback server that sends a file through one 16 KiB buffer: read the
// file into the buffer, write the buffer to a TCP connection over 127.0.0.1, again and again,
// while a second thread reads the other end. Prints the median rate of a few runs; a server
// that copies through such a buffer cannot go faster on this machine.
//   http_copy_floor FILE [TOTAL_BYTES] [RUNS]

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [TOTAL_BYTES] [RUNS]\n", argv[0]);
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
