/*
 * Answers local HTTP requests on one server thread, from a folder, a controller method or the app
 * package. Listen opens the listener, announces its port and hands each request to Process, which
 * checks the Host header, tries the sources in that order and closes the response. A controller
 * call can cross to the main thread through a queue; its wait is bounded and ends early when Stop
 * signals the stop token. A failure becomes a 500 answer while the head is unsent and an aborted
 * connection afterwards. The listening state is shared under listeningMutex_, while the allowed
 * hosts and the date text belong to the server thread.
 */
#include "gamehost/simple_http_server.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "gamehost/http_date.h"
#include "gamehost/mime_types.h"
#include "platform/ascii.h"
#include "platform/thread_name.h"

namespace quillfen {

namespace {

// The server is being stopped while the answer waited for the main thread.
class StopRequested : public std::runtime_error {
 public:
  StopRequested() : std::runtime_error("The server is stopping.") {}
};

// Lets ServeFile use one copy loop for folder files and package streams; a Read that returns 0
// ends that loop.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::int64_t Length() const = 0;
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

class FolderSource : public ByteSource {
 public:
  explicit FolderSource(std::unique_ptr<FolderFile> file) : file_(std::move(file)) {}
  std::int64_t Length() const override { return file_->Length(); }
  std::size_t Read(char* buffer, std::size_t size) override { return file_->Read(buffer, size); }

 private:
  std::unique_ptr<FolderFile> file_;
};

class PackageSource : public ByteSource {
 public:
  explicit PackageSource(std::unique_ptr<PackageStream> stream) : stream_(std::move(stream)) {}
  std::int64_t Length() const override { return stream_->Length(); }
  std::size_t Read(char* buffer, std::size_t size) override { return stream_->Read(buffer, size); }

 private:
  std::unique_ptr<PackageStream> stream_;
};

// The root folder joined with the file name; nullopt for a name that would leave the root.
std::optional<std::string> ResolvePath(const std::string& root, const std::string& fileName) {
  // A request for "//x/y" arrives here as "/x/y". With an empty root it would be returned
  // unchanged as an absolute path, so it is refused.
  if (fileName.starts_with('/')) return std::nullopt;
  std::size_t start = 0;
  // Tests each piece between slashes as a whole, so "a/../b" is refused while "a..b/c" passes. At
  // the last piece `end` is the size, and `start = end + 1` then ends the loop.
  while (start <= fileName.size()) {
    const auto end = std::min(fileName.find('/', start), fileName.size());
    if (std::string_view(fileName).substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  if (root.empty()) return fileName;
  if (fileName.empty()) return root;
  return root.ends_with('/') ? root + fileName : root + "/" + fileName;
}

// Searches for the dot in the last path piece only, so "v1.2/readme" has no extension. The dot is
// kept, and "a/b.tar.gz" gives ".gz".
std::string_view ExtensionOf(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Drops every '?', then splits at '&' and at the first '='; text after a second '=' is left out.
// "?a=1=2&b=" gives a = "1" and b = "". A piece without '=' throws, including the empty piece
// after a trailing '&', and so does a repeated name.
NamedParameters ParseQuery(std::string_view query) {
  std::string text;
  for (char c : query) {
    if (c != '?') text += c;
  }
  NamedParameters parameters;
  std::size_t start = 0;
  for (;;) {
    const auto end = std::min(text.find('&', start), text.size());
    const std::string_view piece = std::string_view(text).substr(start, end - start);
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) {
      throw std::invalid_argument("The query piece '" + LogValue(piece) + "' has no value.");
    }
    const std::string_view rest = piece.substr(equals + 1);
    std::string name(piece.substr(0, equals));
    std::string value(rest.substr(0, rest.find('=')));
    // The name is passed as a copy, not moved, because the message below still needs it.
    if (!parameters.emplace(name, std::move(value)).second) {
      throw std::invalid_argument("The query names '" + LogValue(name) + "' twice.");
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return parameters;
}

// Every failure that is answered: status 500, the failure's message as reason phrase, no body.
void AnswerWithFailure(HttpListenerResponse& response, std::string_view reason) {
  response.SetStatusCode(500);
  response.SetReasonPhrase(reason);
  response.SetContentLength(0);
}

}  // namespace

SimpleHTTPServer::JsonSerializedEvent& SimpleHTTPServer::JsonSerializedEvent::operator+=(
    Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
  return *this;
}

void SimpleHTTPServer::JsonSerializedEvent::Clear() {
  std::lock_guard lock(mutex_);
  handlers_.clear();
}

// Calls the handlers on a copy, outside the lock, so a handler may add or clear handlers without
// deadlocking; the change counts from the next Invoke. Without handlers the result is nullopt,
// which AnswerWithMethod reports as a failure.
std::optional<std::string> SimpleHTTPServer::JsonSerializedEvent::Invoke(
    const ControllerResult& result) const {
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  std::optional<std::string> text;
  for (const auto& handler : handlers) text = handler(result);
  return text;
}

SimpleHTTPServer::SimpleHTTPServer(std::string path, int port, MethodController* controller,
                                   int buffer, Services services)
    : services_(services),
      relay_(services_.relayLog ? std::make_unique<LogRelay>(services_.log) : nullptr),
      log_(relay_ ? relay_.get() : &services_.log),
      _methodController(controller) {
  // With a size of 0, WriteThroughBuffer would take zero bytes each round and never end.
  if (buffer < 1) throw std::invalid_argument("The copy buffer must be at least 1 KiB.");
  bufferSize = buffer;
  Initialize(std::move(path), port);
}

SimpleHTTPServer::SimpleHTTPServer(std::string path, int port, int buffer, Services services)
    : SimpleHTTPServer(std::move(path), port, nullptr, buffer, services) {}

SimpleHTTPServer::~SimpleHTTPServer() { Stop(); }

void SimpleHTTPServer::Initialize(std::string path, int port) {
  // Both are set before the thread starts, because it reads them without a lock.
  _rootDirectory = std::move(path);
  _port = port;
  _serverThread = std::jthread([this](std::stop_token stop) {
    NameThisThread("game-server");
    Listen(stop);
  });
}

void SimpleHTTPServer::Stop() {
  // Must come first: it ends the accept loop and cancels a wait for the main thread, which may be
  // the very thread that is about to block in this method.
  _serverThread.request_stop();
  {
    // An answer under way usually completes at once; one held by a slow reader is cut off
    // by stopping the listener under it.
    std::unique_lock lock(listeningMutex_);
    if (!listeningChanged_.wait_for(lock, kStopGrace, [this] { return finished_; }) && _listener)
      _listener->Stop();
  }
  // The join precedes the reset because the server thread uses _listener without the lock. On a
  // second call the thread is no longer joinable and the listener is null, so nothing is left to
  // do.
  if (_serverThread.joinable()) _serverThread.join();
  if (_listener) {
    _listener->Stop();
    _listener.reset();
  }
}

// A failure is announced as port 0, which also wakes the waiters, so callers must test for 0
// before they use the port.
int SimpleHTTPServer::WaitUntilListening() const {
  std::unique_lock lock(listeningMutex_);
  listeningChanged_.wait(lock, [this] { return listeningPort_.has_value(); });
  return *listeningPort_;
}

std::string SimpleHTTPServer::ListenFailure() const {
  // Until the port is announced, an empty text would not yet mean success. The wait also has to
  // finish before the lock below, since it takes the same non-recursive mutex.
  WaitUntilListening();
  std::lock_guard lock(listeningMutex_);
  return listenFailure_;
}

void SimpleHTTPServer::SetListening(int port) {
  {
    std::lock_guard lock(listeningMutex_);
    listeningPort_ = port;
  }
  listeningChanged_.notify_all();
}

void SimpleHTTPServer::Listen(std::stop_token stop) {
  // Its destructor runs on each way out of Listen, including the early return, so Stop need not
  // sit out the whole grace period once the thread is done.
  struct Finish {
    SimpleHTTPServer& server;
    ~Finish() {
      {
        std::lock_guard lock(server.listeningMutex_);
        server.finished_ = true;
      }
      server.listeningChanged_.notify_all();
    }
  } finish{*this};
  std::unique_ptr<HttpListener> listener;
  try {
    listener = services_.listeners.Listen(_port);
  } catch (const std::exception& e) {
    log_->Error(FailureFullText(e));
    {
      // Stored before SetListening wakes the waiters, so ListenFailure cannot miss the text.
      std::lock_guard lock(listeningMutex_);
      listenFailure_ = e.what();
    }
    SetListening(0);
    return;
  }
  boundPort_ = listener->Port();
  const std::string port = std::to_string(boundPort_);
  allowedHosts_ = {"127.0.0.1:" + port, "localhost:" + port};
  if (boundPort_ == 80) allowedHosts_.insert(allowedHosts_.end(), {"127.0.0.1", "localhost"});
  {
    std::lock_guard lock(listeningMutex_);
    _listener = std::move(listener);
  }
  SetListening(boundPort_);
  while (!stop.stop_requested()) {
    // Declared outside the try so that the handlers below can still reach the response and
    // complete or abort it.
    std::optional<HttpListenerContext> context;
    try {
      context = _listener->GetContext(stop);
      if (!context) break;
      Process(*context, stop);
    } catch (const StopRequested&) {
      // This handler has to stand before the std::exception one, which would otherwise catch
      // StopRequested too and answer 500 instead of leaving the loop.
      if (context) context->response->Abort();
      break;
    } catch (const std::exception& e) {
      log_->Info(FailureFullText(e));
      // Without a context there is no response to complete; the loop checks the stop token and
      // takes the next request.
      if (!context) continue;
      // The handling failed outside its guarded steps: complete the answer as a failure. Its
      // text can quote the request, so the status line keeps the status's own reason.
      auto& response = *context->response;
      try {
        if (!response.HeadSent()) AnswerWithFailure(response, kFailureReason);
        response.Close();
      } catch (const std::exception&) {
        response.Abort();
      }
    }
  }
}

void SimpleHTTPServer::Process(HttpListenerContext& context, std::stop_token stop) {
  const HttpListenerRequest& request = context.request;
  HttpListenerResponse& response = *context.response;

  // Only pages of this server's own origin may reach it; a page elsewhere that rebinds a name
  // of its own to 127.0.0.1 sends that name as Host.
  if (!HostAllowed(request)) {
    log_->Info("Refused a request for host " + LogValue(request.Header("Host").value_or("")));
    response.SetStatusCode(403);
    response.SetContentLength(0);
    response.Close();
    return;
  }

  std::string fileName = request.path.empty() ? std::string() : request.path.substr(1);

  // With a relative or empty root the file system would be read relative to the working
  // directory, so only an absolute root serves files of the file system.
  const bool fileSystem = std::filesystem::path(_rootDirectory).is_absolute();
  std::unique_ptr<FolderFile> onDisk;
  // Index names are tried for "/" only, and only under a folder root; the first one that opens
  // wins. fileName takes that name, so the path resolved below ends in it and yields the right
  // content type.
  if (fileName.empty() && fileSystem) {
    for (const auto& index : _indexFiles) {
      if ((onDisk = services_.folders.Open(_rootDirectory, index))) {
        fileName = index;
        break;
      }
    }
  }

  const std::optional<std::string> resolved = ResolvePath(_rootDirectory, fileName);
  if (fileSystem && resolved && !onDisk) onDisk = services_.folders.Open(_rootDirectory, fileName);

  NamedParameters namedParameters;
  if (!request.query.empty()) {
    log_->Info(LogValue(request.query));
    // Parsed before a source is chosen, so a malformed query fails a plain file request too: the
    // exception reaches Listen, which answers 500 with the fixed reason.
    namedParameters = ParseQuery(request.query);
  }

  const ControllerMethod* method = TryParseToController(request.path);

  // The order decides clashes: a file on disk hides a controller method of the same name, and a
  // method hides a package file. A name that ResolvePath refused can still match a method, but
  // otherwise ends in the 404 answer.
  if (onDisk) {
    // An open file implies a resolved path: it came either from an index name, which ResolvePath
    // accepts, or from the open above, which requires `resolved`.
    ServeFile(response, *resolved, std::move(onDisk));
  } else if (method != nullptr) {
    AnswerWithMethod(request, response, *method, namedParameters, stop);
  } else if (resolved && services_.package.Exists(*resolved)) {
    ServeFile(response, *resolved, nullptr);
  } else {
    AnswerNotFound(response);
  }

  response.Close();
}

// Matches the first path piece exactly, so "/logout/x" finds "logout" but "/Logout" does not. Any
// failure in the lookup counts as no match, and the request goes on to the package.
const ControllerMethod* SimpleHTTPServer::TryParseToController(std::string_view path) const {
  try {
    if (_methodController == nullptr || !path.starts_with('/')) return nullptr;
    std::string_view rest = path.substr(1);
    if (rest.empty()) return nullptr;
    const std::string_view name = rest.substr(0, rest.find('/'));
    const ControllerMethod* found = nullptr;
    for (const auto& method : _methodController->Methods()) {
      if (method.name != name) continue;
      if (found != nullptr) return nullptr;  // overloads name no single method
      found = &method;
    }
    return found;
  } catch (...) {
    return nullptr;
  }
}

std::optional<ControllerResult> SimpleHTTPServer::CallController(
    const ControllerMethod& method, const NamedParameters& namedParameters, std::stop_token stop) {
  if (services_.mainThread == nullptr) {
    return ReflectionExtensions::InvokeWithNamedParameters(method, *_methodController,
                                                           namedParameters);
  }
  // Shared with the task: a call that has begun on the main thread finishes there even when
  // this wait has ended.
  struct Call {
    NamedParameters parameters;
    std::optional<ControllerResult> result;
  };
  auto call = std::make_shared<Call>(Call{namedParameters, std::nullopt});
  // Copied to a local so that the task captures no `this`: a call that finishes late then does not
  // touch the server. The method is captured by reference, so the controller and its table must
  // outlive such a call.
  MethodController* controller = _methodController;
  const auto outcome = services_.mainThread->RunAndWait(
      [call, &method = method, controller] {
        call->result =
            ReflectionExtensions::InvokeWithNamedParameters(method, *controller, call->parameters);
      },
      kMainThreadBound, stop);
  switch (outcome) {
    case MainThreadQueue::WaitOutcome::Completed:
      // The result may be taken only here. After a timeout or a cancelled wait the task may still
      // be writing to it.
      return std::move(call->result);
    case MainThreadQueue::WaitOutcome::TimedOut:
      throw std::runtime_error("The main thread did not carry out the call in time.");
    case MainThreadQueue::WaitOutcome::Cancelled:
      break;
  }
  throw StopRequested();
}

void SimpleHTTPServer::AnswerWithMethod(const HttpListenerRequest& request,
                                        HttpListenerResponse& response,
                                        const ControllerMethod& method,
                                        const NamedParameters& namedParameters,
                                        std::stop_token stop) {
  response.SetContentType("application/json");
  // Checked before the call, because a method's effects would happen even if the calling page
  // could not read the answer.
  if (CrossSite(request)) {
    log_->Info("Refused a cross-site call of /" + method.name);
    response.SetStatusCode(403);
    response.SetContentLength(0);
    return;
  }
  std::optional<ControllerResult> result;
  try {
    result = CallController(method, namedParameters, stop);
  } catch (const StopRequested&) {
    // Passed on to Listen, which aborts the connection; the handler below would log an error and
    // answer 500 for an ordinary stop.
    throw;
  } catch (const std::exception& e) {
    log_->Error(FailureFullText(e));
    AnswerWithFailure(response, e.what());
    return;
  }
  // A method without a result still goes through the serializer, so its caller gets a body with
  // the message "Success".
  if (!result) result = ControllerResult::Of(VoidResult{"Success"});

  const std::optional<std::string> json = OnJsonSerialized.Invoke(*result);
  if (!json) {
    log_->Error(kNoSerializerText);
    AnswerWithFailure(response, kNoSerializerText);
    return;
  }
  response.SetContentLength(static_cast<std::int64_t>(json->size()));
  WriteThroughBuffer(response, *json);
}

void SimpleHTTPServer::ServeFile(HttpListenerResponse& response, const std::string& path,
                                 std::unique_ptr<FolderFile> onDisk) {
  // Kept in a variable because the move below empties onDisk, while the later log lines still need
  // to know the source.
  const bool package = onDisk == nullptr;
  try {
    std::unique_ptr<ByteSource> file;
    std::optional<std::chrono::system_clock::time_point> lastWrite;
    // "1", "2", "4" and "5" are the server's documented trace of a package answer, not
    // leftover debug prints: keep them.
    if (package) {
      log_->Info("1");
      file = std::make_unique<PackageSource>(services_.package.Open(path));
      log_->Info("2");
    } else {
      lastWrite = onDisk->LastWriteTime();
      file = std::make_unique<FolderSource>(std::move(onDisk));
    }
    response.SetStatusCode(200);
    response.SetContentType(MimeTypeFor(ExtensionOf(path)));
    response.SetContentLength(file->Length());
    response.AddHeader("Date", Now());
    if (lastWrite) response.AddHeader("Last-Modified", FormatHttpDate(*lastWrite));
    if (package) log_->Info("4");
    // Read once, since the setting is shared by every server and may change during the copy; the
    // allocation and the reads must use the same size. With 16 the buffer holds 16384 bytes, so a
    // 40000-byte file goes out as 16384, 16384 and 7232 if each read fills it.
    const auto size = static_cast<std::size_t>(bufferSize.load()) * 1024;
    const auto buffer = std::make_unique_for_overwrite<char[]>(size);
    while (const std::size_t n = file->Read(buffer.get(), size)) {
      response.Write(std::span<const char>(buffer.get(), n));
    }
    file.reset();
    if (package) log_->Info("5");
  } catch (const std::exception& e) {
    log_->Error(FailureFullText(e));
    if (response.HeadSent()) {
      // Part of the answer has gone: closing the connection is how the client learns it failed.
      response.Abort();
      return;
    }
    // Nothing has been sent yet, so the status and length set above can still be replaced.
    AnswerWithFailure(response, e.what());
  }
}

void SimpleHTTPServer::AnswerNotFound(HttpListenerResponse& response) {
  log_->Info("NOT FOUND");
  response.SetStatusCode(404);
  response.SetContentType("text/html");
  response.SetContentLength(static_cast<std::int64_t>(default404Page.size()));
  response.AddHeader("Date", Now());
  WriteThroughBuffer(response, default404Page);
}

void SimpleHTTPServer::WriteThroughBuffer(HttpListenerResponse& response,
                                          std::string_view body) const {
  const auto size = static_cast<std::size_t>(bufferSize.load()) * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(size);
  while (!body.empty()) {
    const std::size_t n = std::min(body.size(), size);
    // Each round copies at most one buffer and drops those bytes from the view, so an empty body
    // writes nothing.
    std::copy_n(body.data(), n, buffer.get());
    response.Write(std::span<const char>(buffer.get(), n));
    body.remove_prefix(n);
  }
}

// Compares the whole header, port included and ignoring case. A request without a Host header is
// refused.
bool SimpleHTTPServer::HostAllowed(const HttpListenerRequest& request) const {
  const auto host = request.Header("Host");
  if (!host) return false;
  return std::any_of(allowedHosts_.begin(), allowedHosts_.end(), [&](const std::string& allowed) {
    return EqualsIgnoringAsciiCase(*host, allowed);
  });
}

// Either header can mark a request as foreign. "same-site" is refused as well, because a site
// ignores the port: a page on localhost:3000 is same-site with this server but not of its origin.
// An Origin, when present, must be one of the two own addresses, so "null" is refused too. A
// request that carries neither header passes.
bool SimpleHTTPServer::CrossSite(const HttpListenerRequest& request) const {
  if (const auto site = request.Header("Sec-Fetch-Site")) {
    if (EqualsIgnoringAsciiCase(*site, "cross-site") || EqualsIgnoringAsciiCase(*site, "same-site"))
      return true;
  }
  if (const auto origin = request.Header("Origin")) {
    const std::string port = std::to_string(boundPort_);
    return !EqualsIgnoringAsciiCase(*origin, "http://127.0.0.1:" + port) &&
           !EqualsIgnoringAsciiCase(*origin, "http://localhost:" + port);
  }
  return false;
}

// The text changes once a second; answers within that second share it.
std::string SimpleHTTPServer::Now() {
  const auto second = std::chrono::floor<std::chrono::seconds>(services_.wallClock.Now());
  // The empty text marks the first call, before any second has been formatted. Testing for a
  // different second, not a later one, also refreshes the text when the wall clock is set back.
  if (dateText_.empty() || second != dateSecond_) {
    dateSecond_ = second;
    dateText_ = FormatHttpDate(second);
  }
  return dateText_;
}

}  // namespace quillfen
