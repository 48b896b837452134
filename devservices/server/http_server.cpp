#include "server/http_server.h"

#include <atomic>
#include <exception>
#include <list>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>

#include "backends/http_listener/beast_http_listener.h"
#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/http_listener.h"
#include "platform/percent_coding.h"
#include "platform/thread_name.h"
#include "server/router.h"

namespace quillfen::devservices {

std::string ServerRequest::Header(const std::string& lowerCaseName) const {
  auto found = headers.find(lowerCaseName);
  return found == headers.end() ? std::string() : found->second;
}

std::string ServerRequest::Query(const std::string& name) const {
  auto found = query.find(name);
  return found == query.end() ? std::string() : found->second;
}

namespace {

// The listener listens on this address alone.
constexpr const char* kAddress = "127.0.0.1";

// `query` as the listener hands it on: empty, or "?" and the rest.
std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> fields;
  if (query.empty()) return fields;
  for (auto& [name, value] : ParseFormFields(query.substr(1))) fields[name] = std::move(value);
  return fields;
}

ServerRequest FromListener(HttpListenerRequest& in) {
  ServerRequest request;
  request.method = std::move(in.method);
  request.target = in.path + in.query;
  request.query = ParseQuery(in.query);
  request.path = std::move(in.path);
  for (auto& [name, value] : in.headers) request.headers[ToAsciiLower(name)] = std::move(value);
  request.body = std::move(in.body);
  return request;
}

void Send(const ServerResponse& answer, HttpListenerResponse& response) {
  response.SetStatusCode(answer.status);
  if (!answer.contentType.empty()) response.SetContentType(answer.contentType);
  response.AddHeader("Server", "quillfen-devservices");
  for (const auto& [name, value] : answer.headers) response.AddHeader(name, value);
  response.SetContentLength(static_cast<std::int64_t>(answer.body.size()));
  response.Write(std::span<const char>(answer.body.data(), answer.body.size()));
  response.Close();
}

}  // namespace

struct HttpServer::Impl {
  // The thread that answers one request, reaped by the serving thread once it is over.
  struct Answer {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  Impl(HttpServerOptions o, RequestHandler h) : options(std::move(o)), handler(std::move(h)) {
    // The stand-ins keep development members and tokens behind plain HTTP: this machine only.
    if (options.address != kAddress) {
      throw IoError("Cannot listen on " + options.address + ":" + std::to_string(options.port) +
                    ": the stand-ins listen on " + kAddress + " only");
    }
    backends::HttpListenerLimits limits;
    limits.bodyBytes = options.maxBodyBytes;
    limits.connections = options.maxConnections;
    // Refusals the handlers never see are worded by the service, as its own are.
    backends::BeastHttpListenerFactory listeners(
        limits, [this](int status, std::string_view reason) {
          const ServerResponse answer = Refusal(status, std::string(reason));
          return backends::HttpListenerRefusal{answer.contentType, answer.headers, answer.body};
        });
    listener = listeners.Listen(options.port);
    serving = std::jthread([this](std::stop_token stop) {
      NameThisThread("standin-accept");
      Serve(stop);
    });
  }

  ~Impl() {
    serving.request_stop();
    listener->Stop();  // a write waiting for a slow reader ends too
    serving.join();
    for (Answer& answer : answers) answer.thread.join();
  }

  void Serve(std::stop_token stop) {
    while (auto context = listener->GetContext(stop)) {
      answers.remove_if([](Answer& answer) {
        if (!answer.finished.load()) return false;
        answer.thread.join();
        return true;
      });
      Answer& answer = answers.emplace_back();
      try {
        answer.thread = std::thread([this, &answer, context = std::move(*context)]() mutable {
          NameThisThread("standin-answer");
          Respond(context);
          answer.finished.store(true);
        });
      } catch (const std::system_error&) {
        answers.pop_back();  // no thread to be had: the connection is cut with its answer
      }
    }
  }

  void Respond(HttpListenerContext& context) {
    const ServerRequest request = FromListener(context.request);
    ServerResponse answer;
    try {
      answer = handler(request);
    } catch (const std::exception& e) {
      answer = Refusal(500, e.what());
    }
    if (answer.dropConnection) {
      context.response->Abort();
      return;
    }
    try {
      Send(answer, *context.response);
    } catch (const std::exception&) {
      context.response->Abort();  // the client went away, or the server is stopping
    }
  }

  ServerResponse Refusal(int status, const std::string& message) const {
    return options.refusal ? options.refusal(status, message) : JsonError(status, message);
  }

  HttpServerOptions options;
  RequestHandler handler;
  std::unique_ptr<HttpListener> listener;
  std::list<Answer> answers;  // a list: an answer's thread holds its address; serving only
  std::jthread serving;       // last: starts after, and stops before, what it uses
};

HttpServer::HttpServer(HttpServerOptions options, RequestHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

HttpServer::~HttpServer() = default;

int HttpServer::Port() const { return impl_->listener->Port(); }

std::string HttpServer::BaseUrl() const {
  return std::string("http://") + kAddress + ":" + std::to_string(Port());
}

}  // namespace quillfen::devservices
