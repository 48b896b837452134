/*
 * Runs two in-process servers behind scripted listeners and checks both ends of each exchange.
 * ServerFixture::Get builds the pair on first use; Answer then picks a listener by root, passes it
 * the request and tests the recorded answer. CheckedFolders tests the opposite side, the paths a
 * server asks for while it works. Both servers share one log, clock and controller, so the
 * controller's total carries over from one input to the next.
 */
#pragma once
// The local HTTP server over the scripted listener, with a small package, a small folder and a
// controller of three callbacks, built once per fuzzing process; each input is one request,
// answered by a server that serves the package and by one that serves the folder.
//   RecordedResponse answer = ServerFixture::Get().Answer(request, ServerFixture::kFolder);

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "fakes/fake_http_listener.h"
#include "fakes/fake_package_reader.h"
#include "fakes/manual_clocks.h"
#include "fuzz_check.h"
#include "gamehost/controller_methods.h"
#include "gamehost/simple_http_server.h"
#include "platform/json.h"
#include "platform/log.h"

namespace quillfen::fuzz {

class NullLog : public Log {
 public:
  void Write(LogLevel, std::string_view) override {}
};

// A folder in memory that checks every path it is asked for: relative, without a ".." segment.
class CheckedFolders : public FolderReader {
 public:
  static constexpr std::string_view kRoot = "/www";

  void Add(std::string path, std::string content) { files_[std::move(path)] = std::move(content); }

  std::unique_ptr<FolderFile> Open(std::string_view root, std::string_view path) override {
    Check(root == kRoot, "a folder is opened at the server's root");
    Check(!path.starts_with('/'), "a folder path is relative");
    // The bound is inclusive so that a last segment, even an empty one, is still looked at. For
    // "a/../b" the segments start at 0, 2 and 5; the last find gives npos, which min turns into 6,
    // and start becomes 7 and ends the loop. Whole segments are compared, so "..a" passes.
    for (std::size_t start = 0; start <= path.size();) {
      const std::size_t end = std::min(path.find('/', start), path.size());
      Check(path.substr(start, end - start) != "..", "a folder path never climbs out");
      start = end + 1;
    }
    const auto found = files_.find(std::string(path));
    if (found == files_.end()) return nullptr;
    return std::make_unique<File>(found->second);
  }

 private:
  // Holds a view into files_, so the entry's content must not be replaced while a File is open.
  // Length counts what is left, and equals the file's size only before the first Read.
  class File : public FolderFile {
   public:
    explicit File(std::string_view content) : content_(content) {}
    std::int64_t Length() const override { return static_cast<std::int64_t>(content_.size()); }
    std::chrono::system_clock::time_point LastWriteTime() const override { return {}; }
    // Takes from the front and returns 0 at the end: 20480 bytes read with a 16384-byte buffer
    // give 16384, 4096, then 0.
    std::size_t Read(char* buffer, std::size_t size) override {
      const std::size_t n = std::min(size, content_.size());
      std::copy_n(content_.data(), n, buffer);
      content_.remove_prefix(n);
      return n;
    }

   private:
    std::string_view content_;
  };

  std::map<std::string, std::string, std::less<>> files_;
};

class FuzzController : public MethodController {
 public:
  SimpleHTTPServer::VoidResult gamecompleted() { return {"Success"}; }
  SimpleHTTPServer::VoidResult echo(std::string text, std::int32_t count) {
    return {text + std::to_string(count)};
  }
  // The remainder keeps each addition small, since adding a 64-bit time as it is could overflow
  // total. Points 5 with time 16 add 5 + 2 = 7.
  void score(std::int16_t points, std::int64_t time) { total += points + time % 7; }

  const ControllerMethodTable& Methods() const override {
    static const ControllerMethodTable table{
        Method("gamecompleted", &FuzzController::gamecompleted, {}),
        Method("echo", &FuzzController::echo,
               {ParameterSpec{"text"}, ParameterSpec{"count", std::int32_t{1}}}),
        Method("score", &FuzzController::score, {ParameterSpec{"points"}, ParameterSpec{"time"}}),
    };
    return table;
  }

  std::int64_t total = 0;
};

class ServerFixture {
 public:
  static ServerFixture& Get() {
    static ServerFixture fixture;
    return fixture;
  }

  enum Root { kPackage, kFolder };

  // Answers the request and checks what every answer promises.
  fakes::RecordedResponse Answer(HttpListenerRequest request, Root root) {
    // Read before the request is moved into the listener. A HEAD answer may announce a length
    // without sending a body, so its length is not compared.
    const bool head = request.method == "HEAD";
    fakes::FakeHttpListener& listener = root == kPackage ? packageListener_ : folderListener_;
    fakes::RecordedResponse answer = listener.Request(std::move(request));
    Check(answer.closed || answer.aborted, "every request is completed or aborted");
    Check(answer.status >= 100 && answer.status <= 599, "the status is an HTTP status");
    if (answer.closed && !answer.aborted && answer.contentLength >= 0 && !head) {
      Check(answer.body.size() == static_cast<std::size_t>(answer.contentLength),
            "a completed body has its announced length");
    }
    return answer;
  }

 private:
  ServerFixture() {
    package_.Add("index.html", "<!doctype html><title>game</title>");
    package_.Add("game.js", "window.quillfen = {};");
    package_.Add("art/sprite.png", std::string(3000, '\x89'));
    package_.Add("big.bin", std::string(40 * 1024, 'b'));
    // A damaged package entry: its reading fails once part of the answer has gone.
    package_.Add("broken.bin", std::string(40 * 1024, 'x'));
    // Reading stops after 20480 of 40960 bytes, so an answer that announced the full length has to
    // end aborted to pass Answer's length check.
    package_.FailReadsAfter("broken.bin", 20 * 1024);
    folders_.Add("index.html", "<!doctype html><title>folder</title>");
    folders_.Add("img/logo.png", std::string(20 * 1024, 'p'));
    packageServer_ = Start("", packageListener_);
    folderServer_ = Start(std::string(CheckedFolders::kRoot), folderListener_);
  }

  std::unique_ptr<SimpleHTTPServer> Start(std::string root, fakes::FakeHttpListener& listener) {
    auto server = std::make_unique<SimpleHTTPServer>(
        std::move(root), 4242, &controller_, 16,
        SimpleHTTPServer::Services{log_, listener, package_, folders_, wallClock_});
    // Attached before the first request, as it turns a callback's result into JSON text.
    server->OnJsonSerialized +=
        [](const ControllerResult& result) { return WriteJson(result.ToJsonValue()); };
    Check(server->WaitUntilListening() == 4242, "the server listens");
    return server;
  }

  NullLog log_;
  fakes::ManualWallClock wallClock_;
  fakes::FakeHttpListener packageListener_;
  fakes::FakeHttpListener folderListener_;
  fakes::FakePackageReader package_;
  CheckedFolders folders_;
  FuzzController controller_;
  // Declared last so that they are destroyed first, while the listeners, stores and controller
  // they were given still exist.
  std::unique_ptr<SimpleHTTPServer> packageServer_;
  std::unique_ptr<SimpleHTTPServer> folderServer_;
};

}  // namespace quillfen::fuzz
