// A process that tracks numbered events as fast as a busy app would, printing each number
// once its Track call has returned, until it is killed. With "drain" it tracks nothing and
// only uploads what an earlier run left queued, until it is killed. Its client's warnings and
// errors go to its standard error, a line each.
//   analytics_crash_child STORAGE ENDPOINT WRITE_KEY FIRST_NUMBER track|drain

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "backends/analytics/durable_analytics_client.h"
#include "backends/curl/curl_http.h"
#include "backends/desktop/system_clocks.h"
#include "backends/openssl/openssl_crypto.h"

namespace {

class StderrLog : public quillfen::Log {
 public:
  void Write(quillfen::LogLevel level, std::string_view message) override {
    if (level == quillfen::LogLevel::Info) return;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quillfen;
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s STORAGE ENDPOINT WRITE_KEY FIRST_NUMBER track|drain\n",
                 argv[0]);
    return 2;
  }
  StderrLog log;
  backends::CurlHttp http;
  backends::OpenSslCrypto crypto;
  AnalyticsClientConfiguration configuration;
  configuration.writeKey = argv[3];
  configuration.storageDirectory = argv[1];
  configuration.flushAt = 5;
  configuration.flushInterval = 1;
  backends::AnalyticsClientOptions options;
  options.endpoint = argv[2];
  options.backoff = {.base = std::chrono::milliseconds(20), .max = std::chrono::milliseconds(200)};
  const backends::SystemWallClock wall;
  const backends::SteadyMonotonicClock monotonic;
  backends::DurableAnalyticsClient client(configuration, options, http, crypto, log,
                                          {wall, monotonic});
  if (std::string(argv[5]) == "drain") {
    for (;;) pause();
  }
  for (long n = std::stol(argv[4]);; ++n) {
    JsonObject properties;
    properties.Add("n", n);
    properties.Add("screen", "Crash Test");
    client.Track("Crash Test", std::move(properties));
    const std::string line = std::to_string(n) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return 1;
    }
    // About the pace of a busy app; the uploader keeps up, so the queue bound never drops.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}
