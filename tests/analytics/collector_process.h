#pragma once
// The real analytics collector for tests: quillfen-devservices run as a child process on a
// loopback port, with its own data folder, stopped when this object goes.
//   CollectorProcess collector("key-1");  client endpoint = collector.BatchUrl();
//   JsonValue held = collector.Events(3);   // waits until three events are held

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace quillfen::testing_analytics {

class CollectorProcess {
 public:
  // Port 0: any free port. Returns once the collector listens; throws when it does not.
  explicit CollectorProcess(std::string writeKey, int port = 0);
  ~CollectorProcess();
  CollectorProcess(const CollectorProcess&) = delete;
  CollectorProcess& operator=(const CollectorProcess&) = delete;

  int Port() const { return port_; }
  std::string BatchUrl() const;
  // The collector's /v1/events document once it holds `atLeast` events, or after ten seconds.
  JsonValue Events(int atLeast = 0) const;
  // Its counts: "events", "duplicates", "batches", "refused".
  std::int64_t Count(const std::string& name) const;
  // Replaces the fault plan (JSON as /control/faults takes it).
  void Plan(const std::string& planJson) const;
  // Stops the process; the data folder stays, so a restart on the same port keeps the events.
  void Stop();
  void Restart();

 private:
  void Start(int port);

  std::string writeKey_;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The "n" property of every event held, in arrival order (-1 for an event without one).
std::vector<std::int64_t> HeldNumbers(const JsonValue& events);

// The numbers from `from` up to `to`, as HeldNumbers gives those events.
std::vector<std::int64_t> Range(int from, int to);

// Waits up to 10 s for `done`, which the uploader's and the collector's threads make true;
// whether it came true. Bounded polling: neither has another way to say it acted.
bool Eventually(const std::function<bool()>& done);

}  // namespace quillfen::testing_analytics
