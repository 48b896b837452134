#pragma once
// The game's local HTTP server: one thread that takes requests one at a time and answers each
// from the file system, a controller method or the app package, or with the not-found page.
//   SimpleHTTPServer server("", 13579, &host, 16, {log, listeners, package, folders, &queue});
//   server.OnJsonSerialized += [](const ControllerResult& r) { return WriteJson(r.ToJsonValue());
//   };

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/main_thread_queue.h"
#include "gamehost/controller_methods.h"
#include "gamehost/log_relay.h"
#include "gamehost/reflection_extensions.h"
#include "platform/clocks.h"
#include "platform/folder_reader.h"
#include "platform/http_listener.h"
#include "platform/log.h"
#include "platform/package_reader.h"

namespace quillfen {

class SimpleHTTPServer {
 public:
  struct VoidResult {
    std::string msg;
    static constexpr auto kJsonFields = std::tuple{JsonField("msg", &VoidResult::msg)};
  };

  // What the server works with; each must outlive the server.
  struct Services {
    Log& log;
    HttpListenerFactory& listeners;
    PackageReader& package;
    // The files of a folder root (an absolute root folder); the package serves the rest.
    FolderReader& folders;
    // The time of the "Date" header.
    const WallClock& wallClock;
    // Controller calls are carried out there while the server thread waits; without a queue
    // they run on the server thread.
    MainThreadQueue* mainThread = nullptr;
    // Log lines go to `log` from a thread of their own, so that answers do not wait for them.
    bool relayLog = false;
  };

  // Handlers that turn a controller result into JSON text; the last one's text is used.
  class JsonSerializedEvent {
   public:
    using Handler = std::function<std::string(const ControllerResult&)>;
    JsonSerializedEvent& operator+=(Handler handler);
    void Clear();
    std::optional<std::string> Invoke(const ControllerResult& result) const;

   private:
    mutable std::mutex mutex_;  // attached on the main thread, read on the server thread
    std::vector<Handler> handlers_;
  };

  // How long a controller call may wait for the main thread before it is answered with 500.
  static constexpr std::chrono::milliseconds kMainThreadBound{30'000};
  // How long Stop lets an answer under way finish before the listener is stopped under it.
  static constexpr std::chrono::milliseconds kStopGrace{500};

  // `buffer` is the copy-buffer size in KiB, at least 1; the thread runs once this returns.
  SimpleHTTPServer(std::string path, int port, MethodController* controller, int buffer,
                   Services services);
  SimpleHTTPServer(std::string path, int port, int buffer, Services services);
  ~SimpleHTTPServer();
  SimpleHTTPServer(const SimpleHTTPServer&) = delete;
  SimpleHTTPServer& operator=(const SimpleHTTPServer&) = delete;

  void Initialize(std::string path, int port);
  // Main thread. Never waits on a server thread that waits for the main thread: the stop
  // cancels that wait. Idempotent.
  void Stop();
  int Port() const { return _port; }
  // Waits until the thread has opened its listener (the bound port) or failed to (0).
  int WaitUntilListening() const;
  // Waits as WaitUntilListening; why the listener could not be opened, or empty.
  std::string ListenFailure() const;

  JsonSerializedEvent OnJsonSerialized;

  // Copy-buffer size in KiB, shared by every server; each construction sets it.
  static inline std::atomic<int> bufferSize{16};

  static constexpr std::string_view default404Page =
      "\n<head>\n<style>*{\n    transition: all 0.6s;\n}\n\nhtml {\n    height: "
      "100%;\n}\n\nbody{\n    "
      "font-family: 'Lato', sans-serif;\n    color: #888;\n    margin: 0;\n}\n\n#main{\n    "
      "display: "
      "table;\n    width: 100%;\n    height: 100vh;\n    text-align: center;\n}\n\n.fof{\n\t  "
      "display: "
      "table-cell;\n\t  vertical-align: middle;\n}\n\n.fof h1{\n\t  font-size: 50px;\n\t  display: "
      "inline-block;\n\t  padding-right: 12px;\n}\n\n</style>\n</head>\n<body>\n    <div "
      "id='main'>\n    "
      "<div class='fof'>\n        <h1>Error 404</h1>\n    </div>\n    </div>\n</body>\n";

  static constexpr std::string_view kNoSerializerText =
      "There is no JsonSerialize delegate regist on SimpleHTTPServer.OnJsonSerialized";
  // The reason phrase of a 500 for a failure outside the guarded steps.
  static constexpr std::string_view kFailureReason = "Internal Server Error";

 private:
  void Listen(std::stop_token stop);
  void Process(HttpListenerContext& context, std::stop_token stop);
  const ControllerMethod* TryParseToController(std::string_view path) const;
  std::optional<ControllerResult> CallController(const ControllerMethod& method,
                                                 const NamedParameters& namedParameters,
                                                 std::stop_token stop);
  void AnswerWithMethod(const HttpListenerRequest& request, HttpListenerResponse& response,
                        const ControllerMethod& method, const NamedParameters& namedParameters,
                        std::stop_token stop);
  // From the package when `onDisk` is empty.
  void ServeFile(HttpListenerResponse& response, const std::string& path,
                 std::unique_ptr<FolderFile> onDisk);
  void AnswerNotFound(HttpListenerResponse& response);
  void WriteThroughBuffer(HttpListenerResponse& response, std::string_view body) const;
  bool HostAllowed(const HttpListenerRequest& request) const;
  bool CrossSite(const HttpListenerRequest& request) const;
  std::string Now();
  void SetListening(int port);

  Services services_;
  std::unique_ptr<LogRelay> relay_;
  Log* log_;  // the relay, or the log of the services
  MethodController* _methodController = nullptr;
  const std::array<std::string, 4> _indexFiles{"index.html", "index.htm", "default.html",
                                               "default.htm"};
  std::jthread _serverThread;
  std::string _rootDirectory;
  std::unique_ptr<HttpListener> _listener;  // set under listeningMutex_ by the server thread
  int _port = 0;
  int boundPort_ = 0;  // server thread only
  // Server thread only: what a request's Host header may be, and the "Date" text of the
  // second `dateSecond_`.
  std::vector<std::string> allowedHosts_;
  std::chrono::system_clock::time_point dateSecond_;
  std::string dateText_;

  mutable std::mutex listeningMutex_;
  mutable std::condition_variable listeningChanged_;
  std::optional<int> listeningPort_;  // set once: the bound port, or 0 when listening failed
  std::string listenFailure_;
  bool finished_ = false;  // the server thread has left Listen
};

}  // namespace quillfen
