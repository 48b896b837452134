// Throughput of the local HTTP server over loopback: requests and bytes per second for a small
// and a large file, from a folder and from the app package, on one and on eight keep-alive
// connections, and the time to load a game-shaped set of files. Beside them, as the anchor,
// the same files read straight from their source without HTTP.
//   http_server_bench [--benchmark_filter=Package] [--benchmark_min_time=2]

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "backends/desktop/desktop_folder_reader.h"
#include "backends/desktop/system_clocks.h"
#include "backends/http_listener/beast_http_listener.h"
#include "backends/zip/zip_package_reader.h"
#include "gamehost/simple_http_server.h"

namespace {

using namespace quillfen;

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

// The files, the package and one server per source, made once for every benchmark.
class Rig {
 public:
  Rig()
      : base_(std::filesystem::temp_directory_path() /
              ("quillfen_bench_" + std::to_string(::getpid()))),
        folder_(base_ / "www") {
    std::mt19937 random(42);
    WriteFile(folder_ / "small.html", 2 * 1024, random);
    WriteFile(folder_ / "large.bin", 8 * 1024 * 1024, random);
    // A game: a 2 KB page, 20 scripts and style sheets of 1-20 KB, 30 images of 5-200 KB,
    // 3 sounds of 1-3 MB and one 50 MB file.
    game_.push_back("/game/index.html");
    WriteFile(folder_ / "game" / "index.html", 2 * 1024, random);
    for (int i = 0; i < 20; ++i) {
      const std::string name = "game/js/part" + std::to_string(i) + (i % 2 ? ".js" : ".css");
      WriteFile(folder_ / name, (1 + i % 20) * 1024, random);
      game_.push_back("/" + name);
    }
    for (int i = 0; i < 30; ++i) {
      const std::string name = "game/img/image" + std::to_string(i) + ".png";
      WriteFile(folder_ / name, (5 + (i * 37) % 196) * 1024, random);
      game_.push_back("/" + name);
    }
    for (int i = 0; i < 3; ++i) {
      const std::string name = "game/sound/track" + std::to_string(i) + ".mp3";
      WriteFile(folder_ / name, (1 + i) * 1024 * 1024, random);
      game_.push_back("/" + name);
    }
    WriteFile(folder_ / "game" / "data.bin", 50 * 1024 * 1024, random);
    game_.push_back("/game/data.bin");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ / "game")) {
      if (entry.is_regular_file()) gameBytes_ += entry.file_size();
    }
    Pack(folder_, base_ / "package.zip");
    package_ = std::make_unique<backends::ZipPackageReader>(base_ / "package.zip");
    package_->Initialise();
    // An absolute root serves the folder; an empty root serves only the package.
    for (const Source source : {Source::Folder, Source::Package}) {
      servers_[Index(source)] = std::make_unique<SimpleHTTPServer>(
          source == Source::Folder ? folder_.string() : "", 0, 16,
          SimpleHTTPServer::Services{log_, listeners_, *package_, folders_, wallClock_});
      ports_[Index(source)] = servers_[Index(source)]->WaitUntilListening();
    }
  }
  ~Rig() {
    for (auto& server : servers_) server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  enum class Source { Folder, Package };
  static constexpr const char* kSourceNames[] = {"folder", "package"};
  static std::size_t Index(Source source) { return static_cast<std::size_t>(source); }

  int Port(Source source) const { return ports_[Index(source)]; }
  const std::vector<std::string>& Game() const { return game_; }
  std::uint64_t GameBytes() const { return gameBytes_; }

  // The whole file straight from its source, as the server reads it, without HTTP.
  std::size_t ReadDirect(Source source, const std::string& path, std::vector<char>& buffer) {
    std::size_t total = 0;
    if (source == Source::Package) {
      auto stream = package_->Open(path.substr(1));
      while (const std::size_t n = stream->Read(buffer.data(), buffer.size())) total += n;
    } else {
      std::ifstream in(folder_ / path.substr(1), std::ios::binary);
      while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount())
        total += static_cast<std::size_t>(in.gcount());
    }
    return total;
  }

 private:
  std::filesystem::path base_;
  std::filesystem::path folder_;
  std::vector<std::string> game_;
  std::uint64_t gameBytes_ = 0;
  NullLog log_;
  backends::BeastHttpListenerFactory listeners_;
  std::unique_ptr<backends::ZipPackageReader> package_;
  backends::DesktopFolderReader folders_;
  backends::SystemWallClock wallClock_;
  std::unique_ptr<SimpleHTTPServer> servers_[2];
  int ports_[2] = {0, 0};
};

Rig* rig = nullptr;  // made in main, before any benchmark runs

constexpr const char* kFiles[] = {"/small.html", "/large.bin"};

Rig::Source SourceArg(const benchmark::State& state) {
  return static_cast<Rig::Source>(state.range(0));
}

void Label(benchmark::State& state) {
  state.SetLabel(std::string(state.range(1) == 0 ? "2 KB file" : "8 MB file") + " from the " +
                 Rig::kSourceNames[state.range(0)]);
}

// One keep-alive connection per benchmark thread, asking for the same file again and again.
void BM_ServeFile(benchmark::State& state) {
  Connection connection(rig->Port(SourceArg(state)));
  const std::string path = kFiles[state.range(1)];
  std::int64_t bytes = 0;
  for (auto _ : state) bytes += static_cast<std::int64_t>(connection.Get(path));
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations());
  Label(state);
}
BENCHMARK(BM_ServeFile)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"package", "large"})
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// The anchor for BM_ServeFile: the same read without the server and the socket.
void BM_ReadFileDirect(benchmark::State& state) {
  std::vector<char> buffer(64 * 1024);
  const std::string path = kFiles[state.range(1)];
  std::int64_t bytes = 0;
  for (auto _ : state)
    bytes += static_cast<std::int64_t>(rig->ReadDirect(SourceArg(state), path, buffer));
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations());
  Label(state);
}
BENCHMARK(BM_ReadFileDirect)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"package", "large"});

// The game's files in page order on one new connection, as a web view's first load would.
void BM_LoadGame(benchmark::State& state) {
  for (auto _ : state) {
    Connection connection(rig->Port(SourceArg(state)));
    for (const auto& path : rig->Game()) connection.Get(path);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(rig->GameBytes()));
  state.SetLabel(std::to_string(rig->Game().size()) + " files, " +
                 std::to_string(rig->GameBytes() / 1000000) + " MB, from the " +
                 Rig::kSourceNames[state.range(0)]);
}
BENCHMARK(BM_LoadGame)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("package")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Rig made;
  rig = &made;
  benchmark::RunSpecifiedBenchmarks();
  rig = nullptr;
  benchmark::Shutdown();
  return 0;
}
