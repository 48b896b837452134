#include "backends/curl/curl_http.h"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/thread_name.h"

namespace quillfen::backends {
namespace {

const std::string kEmpty;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// What a request and the worker share. `spec` never changes after Send();
// the three outcome fields are written by the worker before `result` leaves
// InProgress (release) and read by the owner only after it has seen that
// (acquire), so they need no lock. `doneMutex` and `done` only carry the wake-up of an owner
// that blocks in WaitUntilDone.
struct Transfer {
  explicit Transfer(HttpRequestSpec s) : spec(std::move(s)) {}
  const HttpRequestSpec spec;
  std::atomic<HttpResult> result{HttpResult::InProgress};
  std::atomic<bool> abandoned{false};
  std::int64_t responseCode = 0;
  std::string text;
  std::string error;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response
  std::mutex doneMutex;
  std::condition_variable_any done;

  void Publish(HttpResult kind, std::int64_t code, std::string body, std::string errorText,
               std::vector<std::pair<std::string, std::string>> responseHeaders = {}) {
    responseCode = code;
    text = std::move(body);
    error = std::move(errorText);
    headers = std::move(responseHeaders);
    result.store(kind, std::memory_order_release);
    // Taken and let go, so that a waiter is either before its check (and sees the result)
    // or already waiting (and is woken).
    { std::lock_guard lock(doneMutex); }
    done.notify_all();
  }

  bool WaitUntilDone(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(doneMutex);
    auto finished = [this] {
      return result.load(std::memory_order_acquire) != HttpResult::InProgress;
    };
    if (deadline == std::chrono::steady_clock::time_point::max())
      return done.wait(lock, std::move(stop), finished);
    return done.wait_until(lock, std::move(stop), deadline, finished);
  }
};

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// The hand-over point between the owners of requests and the worker. Requests
// hold it too, so a request that outlives the facility still has somewhere
// safe to report its release; `multi` is only woken while the worker runs.
struct Channel {
  std::mutex mutex;
  std::vector<std::shared_ptr<Transfer>> added;
  std::vector<std::shared_ptr<Transfer>> abandoned;
  bool stopping = false;
  CURLM* multi = nullptr;

  void WakeLocked() {
    if (!stopping) curl_multi_wakeup(multi);
  }
};

class CurlRequest final : public HttpRequest {
 public:
  CurlRequest(std::shared_ptr<Transfer> transfer, std::shared_ptr<Channel> channel)
      : transfer_(std::move(transfer)), channel_(std::move(channel)) {}

  ~CurlRequest() override {
    if (IsDone()) return;
    transfer_->abandoned.store(true, std::memory_order_relaxed);
    std::lock_guard lock(channel_->mutex);
    if (channel_->stopping) return;
    channel_->abandoned.push_back(transfer_);
    channel_->WakeLocked();
  }

  HttpResult result() const override { return transfer_->result.load(std::memory_order_acquire); }
  bool WaitUntilDone(std::stop_token stop,
                     std::chrono::steady_clock::time_point deadline) const override {
    return transfer_->WaitUntilDone(std::move(stop), deadline);
  }
  std::int64_t responseCode() const override { return IsDone() ? transfer_->responseCode : 0; }
  const std::string& text() const override { return IsDone() ? transfer_->text : kEmpty; }
  const std::string& error() const override { return IsDone() ? transfer_->error : kEmpty; }
  std::string responseHeader(std::string_view name) const override {
    if (!IsDone()) return {};
    for (const auto& [key, value] : transfer_->headers) {
      if (EqualsIgnoringAsciiCase(key, name)) return value;
    }
    return {};
  }

 private:
  std::shared_ptr<Transfer> transfer_;
  std::shared_ptr<Channel> channel_;
};

// A transfer while the worker drives it. Heap-allocated so the addresses given
// to curl (write target, error buffer) stay put.
struct Active {
  std::shared_ptr<Transfer> transfer;
  SlistPtr headers;
  EasyPtr easy;
  std::string body;
  std::vector<std::pair<std::string, std::string>> responseHeaders;
  std::size_t headerBytes = 0;
  std::size_t maxBodyBytes = 0;
  bool bodyTooLarge = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* userData) {
  auto* active = static_cast<Active*>(userData);
  const std::size_t bytes = size * count;
  if (bytes > active->maxBodyBytes - active->body.size()) {
    active->bodyTooLarge = true;
    std::string().swap(active->body);  // what came so far is not kept either
    return 0;                          // makes curl end the transfer with CURLE_WRITE_ERROR
  }
  active->body.append(data, bytes);
  return bytes;
}

// Keeps the headers of the last response only (an interim "100 Continue" starts afresh),
// bounded like the body.
std::size_t WriteHeader(char* data, std::size_t size, std::size_t count, void* userData) {
  auto* active = static_cast<Active*>(userData);
  const std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    active->responseHeaders.clear();
    active->headerBytes = 0;
    return bytes;
  }
  active->headerBytes += bytes;
  if (active->headerBytes > kMaxHeaderBytes) return bytes;  // the rest is not kept
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  active->responseHeaders.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return bytes;
}

HttpResult Classify(CURLcode code, long responseCode) {
  switch (code) {
    case CURLE_OK:
      return responseCode >= 400 ? HttpResult::ProtocolError : HttpResult::Success;
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FILESIZE_EXCEEDED:
      return HttpResult::DataProcessingError;
    default:
      return HttpResult::ConnectionError;
  }
}

bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void Validate(const HttpRequestSpec& spec) {
  if (spec.method != "GET" && spec.method != "POST") {
    throw std::invalid_argument("Unsupported HTTP method: " + spec.method);
  }
  if (HasLineBreakOrNul(spec.contentType))
    throw std::invalid_argument("Content type holds a line break");
  for (const auto& [name, value] : spec.headers) {
    if (name.empty() || name.find(':') != std::string::npos || HasLineBreakOrNul(name) ||
        HasLineBreakOrNul(value)) {
      throw std::invalid_argument("Malformed HTTP header: " + name);
    }
  }
  if (spec.timeoutSeconds < 0) throw std::invalid_argument("Negative HTTP timeout");
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("curl_global_init failed");
  });
}

}  // namespace

struct CurlHttp::Impl {
  explicit Impl(CurlHttpOptions opts) : options(opts) {
    InitCurlOnce();
    multi.reset(curl_multi_init());
    if (!multi) throw std::runtime_error("curl_multi_init failed");
    channel->multi = multi.get();
    worker = std::thread([this] {
      NameThisThread("http-requests");
      Run();
    });
  }

  ~Impl() {
    {
      std::lock_guard lock(channel->mutex);
      curl_multi_wakeup(multi.get());
      channel->stopping = true;
    }
    worker.join();
  }

  void Run();
  void Start(std::map<Transfer*, std::unique_ptr<Active>>& active,
             std::shared_ptr<Transfer> transfer);
  void Remove(std::map<Transfer*, std::unique_ptr<Active>>& active, Transfer* transfer);

  CurlHttpOptions options;
  MultiPtr multi;
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();
  std::thread worker;  // declared last: starts after, and is joined before, everything it uses
};

void CurlHttp::Impl::Start(std::map<Transfer*, std::unique_ptr<Active>>& active,
                           std::shared_ptr<Transfer> transfer) {
  if (transfer->abandoned.load(std::memory_order_relaxed)) return;
  auto entry = std::make_unique<Active>();
  entry->transfer = transfer;
  entry->maxBodyBytes = options.maxBodyBytes;
  entry->easy.reset(curl_easy_init());
  if (!entry->easy) {
    transfer->Publish(HttpResult::ConnectionError, 0, {}, "curl_easy_init failed");
    return;
  }
  const HttpRequestSpec& spec = transfer->spec;
  CURL* easy = entry->easy.get();

  curl_slist* headers = nullptr;
  auto addHeader = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers, line.c_str());
    if (grown) headers = grown;
  };
  // A body is sent at once; waiting for "100 Continue" only adds a round trip.
  addHeader("Expect:");
  if (spec.method == "POST" && !spec.contentType.empty())
    addHeader("Content-Type: " + spec.contentType);
  for (const auto& [name, value] : spec.headers) {
    addHeader(value.empty() ? name + ";"
                            : name + ": " + value);  // "Name;" is curl's form for an empty value
  }
  entry->headers.reset(headers);

  curl_easy_setopt(easy, CURLOPT_URL, spec.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can decode
  // A fresh connection each time, closed after its one exchange: curl sends a request again
  // when a reused connection dies after the server read it, and nothing may be sent twice
  // (a refresh-token grant may spend a single-use token). The app makes a few requests, so
  // the saved handshakes would not be worth it.
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, entry->headers.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, entry.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, entry.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, entry->errorBuffer);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, entry.get());
  // An announced length over the bound ends the transfer before any of the body is read.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
  if (spec.timeoutSeconds > 0)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(spec.timeoutSeconds) * 1000L);
  if (spec.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                     spec.body.data());  // lives in the Transfer, which outlives the handle
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }

  if (CURLMcode rc = curl_multi_add_handle(multi.get(), easy); rc != CURLM_OK) {
    transfer->Publish(HttpResult::ConnectionError, 0, {}, curl_multi_strerror(rc));
    return;
  }
  active.emplace(transfer.get(), std::move(entry));
}

void CurlHttp::Impl::Remove(std::map<Transfer*, std::unique_ptr<Active>>& active,
                            Transfer* transfer) {
  auto found = active.find(transfer);
  if (found == active.end()) return;
  curl_multi_remove_handle(multi.get(), found->second->easy.get());
  active.erase(found);
}

void CurlHttp::Impl::Run() {
  std::map<Transfer*, std::unique_ptr<Active>> active;
  for (;;) {
    std::vector<std::shared_ptr<Transfer>> added;
    std::vector<std::shared_ptr<Transfer>> abandoned;
    bool stop = false;
    {
      std::lock_guard lock(channel->mutex);
      added.swap(channel->added);
      abandoned.swap(channel->abandoned);
      stop = channel->stopping;
    }
    for (auto& transfer : added) Start(active, std::move(transfer));
    for (auto& transfer : abandoned)
      Remove(active, transfer.get());  // nobody listens: publish nothing
    if (stop) break;

    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Active* entry = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&entry));
      const CURLcode code = message->data.result;
      long responseCode = 0;
      curl_easy_getinfo(entry->easy.get(), CURLINFO_RESPONSE_CODE, &responseCode);
      const HttpResult kind = Classify(code, responseCode);
      std::string error;
      if (entry->bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        error = "Response body larger than " + std::to_string(entry->maxBodyBytes) + " bytes";
      } else if (code != CURLE_OK) {
        error = entry->errorBuffer[0] != '\0' ? entry->errorBuffer : curl_easy_strerror(code);
      } else if (kind == HttpResult::ProtocolError) {
        error = "HTTP response code " + std::to_string(responseCode);
      }
      std::shared_ptr<Transfer> transfer = entry->transfer;
      std::string body =
          kind == HttpResult::DataProcessingError ? std::string() : std::move(entry->body);
      auto headers = std::move(entry->responseHeaders);
      Remove(active, transfer.get());  // entry is gone from here on
      transfer->Publish(kind, responseCode, std::move(body), std::move(error), std::move(headers));
    }
    // Bounded only by curl's own next timeout (a transfer's deadline, a resolver's check):
    // an idle worker sleeps until Send, a release or the stop wakes it.
    curl_multi_poll(multi.get(), nullptr, 0, std::numeric_limits<int>::max(), nullptr);
  }
  for (auto& [transfer, entry] : active) {
    curl_multi_remove_handle(multi.get(), entry->easy.get());
    entry->transfer->Publish(HttpResult::ConnectionError, 0, {},
                             "Request aborted: the HTTP facility was shut down");
  }
  active.clear();
}

CurlHttp::CurlHttp(CurlHttpOptions options) : impl_(std::make_unique<Impl>(options)) {}

CurlHttp::~CurlHttp() = default;

std::unique_ptr<HttpRequest> CurlHttp::Send(HttpRequestSpec spec) {
  Validate(spec);
  auto transfer = std::make_shared<Transfer>(std::move(spec));
  {
    std::lock_guard lock(impl_->channel->mutex);
    impl_->channel->added.push_back(transfer);
    impl_->channel->WakeLocked();
  }
  return std::make_unique<CurlRequest>(std::move(transfer), impl_->channel);
}

}  // namespace quillfen::backends
