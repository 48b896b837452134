// Throughput of the local HTTP server over loopback: requests and bytes per second for a small
// and a large file, from a folder and from the app package, on one and on several keep-alive
// connections, and the time to load a game-shaped set of files. Prints its figures.
//   http_server_bench [seconds-per-case]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backends/desktop/desktop_folder_reader.h"
#include "backends/http_listener/beast_http_listener.h"
#include "backends/zip/zip_package_reader.h"
#include "gamehost/simple_http_server.h"

namespace {

using namespace quillfen;
using Clock = std::chrono::steady_clock;

class NullLog : public Log {
 public:
  void Write(LogLevel level, std::string_view message) override {
    if (level == LogLevel::Error)
      std::fprintf(stderr, "error: %.*s\n", static_cast<int>(message.size()), message.data());
  }
};

class Connection {
 public:
  explicit Connection(int port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("connect");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    buffer_.resize(256 * 1024);
  }
  ~Connection() { ::close(fd_); }

  // Sends one request and reads its answer; returns the body's size.
  std::size_t Get(const std::string& path) {
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      throw std::runtime_error("send");
    }
    std::size_t headEnd;
    while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) Fill();
    const auto lengthAt = pending_.find("Content-Length: ");
    if (lengthAt == std::string::npos || lengthAt > headEnd) throw std::runtime_error("no length");
    std::size_t length = std::stoul(pending_.substr(lengthAt + 16));
    if (pending_.compare(9, 3, "200") != 0)
      throw std::runtime_error("status " + pending_.substr(9, 3) + " for " + path);
    pending_.erase(0, headEnd + 4);
    const std::size_t body = length;
    const std::size_t fromPending = std::min(length, pending_.size());
    pending_.erase(0, fromPending);
    length -= fromPending;
    while (length > 0) {
      const ssize_t n = ::recv(fd_, buffer_.data(), std::min(buffer_.size(), length), 0);
      if (n <= 0) throw std::runtime_error("closed");
      length -= static_cast<std::size_t>(n);
    }
    return body;
  }

 private:
  void Fill() {
    const ssize_t n = ::recv(fd_, buffer_.data(), 16 * 1024, 0);
    if (n <= 0) throw std::runtime_error("closed");
    pending_.append(buffer_.data(), static_cast<std::size_t>(n));
  }
  int fd_;
  int port_;
  std::string pending_;
  std::vector<char> buffer_;
};

void WriteFile(const std::filesystem::path& path, std::size_t size, std::mt19937& random) {
  std::filesystem::create_directories(path.parent_path());
  std::string content(size, '\0');
  for (auto& c : content) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << content;
}

void Pack(const std::filesystem::path& folder, const std::filesystem::path& zipPath) {
  int error = 0;
  zip_t* zip = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = "assets/" + std::filesystem::relative(entry.path(), folder).string();
    zip_source_t* source = zip_source_file(zip, entry.path().c_str(), 0, -1);
    const auto index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // Media in an app package is usually stored, text compressed.
    if (!name.ends_with(".js") && !name.ends_with(".css") && !name.ends_with(".html")) {
      zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
  }
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close");
}

struct Figures {
  double requestsPerSecond;
  double megabytesPerSecond;
};

Figures Run(int port, const std::string& path, int connections, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> bytes{0};
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int i = 0; i < connections; ++i) {
    clients.emplace_back([&] {
      Connection connection(port);
      std::uint64_t r = 0, b = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        b += connection.Get(path);
        ++r;
      }
      requests += r;
      bytes += b;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& client : clients) client.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return {requests / elapsed, bytes / elapsed / 1e6};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::stod(argv[1]) : 2.0;
  const auto base =
      std::filesystem::temp_directory_path() / ("quillfen_bench_" + std::to_string(::getpid()));
  const auto folder = base / "www";
  std::mt19937 random(42);

  WriteFile(folder / "small.html", 2 * 1024, random);
  WriteFile(folder / "large.bin", 8 * 1024 * 1024, random);
  // A game: a 2 KB page, 20 scripts and style sheets of 1-20 KB, 30 images of 5-200 KB,
  // 3 sounds of 1-3 MB and one 50 MB file.
  std::vector<std::string> game{"/game/index.html"};
  WriteFile(folder / "game" / "index.html", 2 * 1024, random);
  for (int i = 0; i < 20; ++i) {
    const std::string name = "game/js/part" + std::to_string(i) + (i % 2 ? ".js" : ".css");
    WriteFile(folder / name, (1 + i % 20) * 1024, random);
    game.push_back("/" + name);
  }
  for (int i = 0; i < 30; ++i) {
    const std::string name = "game/img/image" + std::to_string(i) + ".png";
    WriteFile(folder / name, (5 + (i * 37) % 196) * 1024, random);
    game.push_back("/" + name);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string name = "game/sound/track" + std::to_string(i) + ".mp3";
    WriteFile(folder / name, (1 + i) * 1024 * 1024, random);
    game.push_back("/" + name);
  }
  WriteFile(folder / "game" / "data.bin", 50 * 1024 * 1024, random);
  game.push_back("/game/data.bin");
  std::uint64_t gameBytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "game")) {
    if (entry.is_regular_file()) gameBytes += entry.file_size();
  }
  Pack(folder, base / "package.zip");

  NullLog log;
  backends::BeastHttpListenerFactory listeners;
  backends::ZipPackageReader package(base / "package.zip");
  backends::DesktopFolderReader folders;
  package.Initialise();

  std::printf("%-34s %6s %12s %10s\n", "case", "conns", "requests/s", "MB/s");
  for (const bool fromPackage : {false, true}) {
    // An absolute root serves the folder; an empty root serves only the package.
    SimpleHTTPServer server(fromPackage ? "" : folder.string(), 0, 16,
                            {log, listeners, package, folders});
    const int port = server.WaitUntilListening();
    const char* where = fromPackage ? "package" : "folder";
    for (const auto& [label, path] :
         {std::pair{"2 KB file", "/small.html"}, std::pair{"8 MB file", "/large.bin"}}) {
      for (const int connections : {1, 8}) {
        const Figures figures = Run(port, path, connections, seconds);
        std::printf("%-34s %6d %12.0f %10.1f\n",
                    (std::string(label) + " from the " + where).c_str(), connections,
                    figures.requestsPerSecond, figures.megabytesPerSecond);
      }
    }
    // The game's files in page order on one connection, as a web view's first load would.
    const auto start = Clock::now();
    {
      Connection connection(port);
      for (const auto& path : game) connection.Get(path);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-34s %6d %9.1f ms %10.1f  (%zu files, %.1f MB)\n",
                (std::string("game load from the ") + where).c_str(), 1, elapsed * 1000,
                gameBytes / elapsed / 1e6, game.size(), gameBytes / 1e6);
  }
  std::filesystem::remove_all(base);
  return 0;
}
