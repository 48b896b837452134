// The analytics collector's batch reader on any body up to the collector's body limit: a batch
// is taken whole or refused whole with 400, and what it took is listed again, each distinct
// message id once, as JSON that reads.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "collector/collector.h"
#include "fakes/manual_clocks.h"
#include "fuzz_check.h"
#include "platform/json.h"
#include "server/router.h"

using namespace quillfen::devservices;
using quillfen::JsonValue;
using quillfen::ParseJson;
using quillfen::fuzz::Check;

namespace {

// One collector whose store lies in a folder of its own in memory where there is one, and goes
// with the process.
class CollectorFixture {
 public:
  static CollectorFixture& Get() {
    static CollectorFixture fixture;
    return fixture;
  }

  ServerResponse Call(std::string method, std::string path, std::string body = {}) {
    ServerRequest request;
    request.method = std::move(method);
    request.target = path;
    request.path = std::move(path);
    request.headers["authorization"] = "Basic a2V5Og==";  // "key:" in Base64
    request.body = std::move(body);
    return router_.Dispatch(request);
  }

  ~CollectorFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  CollectorFixture() : folder_(MakeFolder()) {
    collector_ = std::make_unique<Collector>(CollectorOptions{.writeKey = "key"}, folder_, clock_);
    collector_->AddRoutes(router_);
  }

  static std::filesystem::path MakeFolder() {
    std::string base = std::filesystem::is_directory("/dev/shm")
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/quillfen-collector-fuzz-XXXXXX";
    Check(::mkdtemp(pattern.data()) != nullptr, "a scratch folder is made");
    return pattern;
  }

  std::filesystem::path folder_;
  quillfen::fakes::ManualWallClock clock_;
  std::unique_ptr<Collector> collector_;
  Router router_;
};

// Read as the collector reads (of repeated members the same one counts), in linear time.
JsonValue ParsedAnswer(const ServerResponse& answer) {
  try {
    return ParseJson(answer.body);
  } catch (const quillfen::JsonError&) {
    Check(false, "an answer is JSON");
  }
  return {};
}

// libFuzzer's default input length is a few kilobytes, short of the batches that once broke the
// reader (deep nesting, tens of thousands of members); unless told otherwise, inputs may be as
// long as the collector takes.
std::vector<std::string> arguments;
std::vector<char*> argumentPointers;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  arguments.assign(*argv, *argv + *argc);
  for (const std::string& argument : arguments) {
    if (argument.starts_with("-max_len=")) return 0;
  }
  arguments.insert(arguments.begin() + 1,
                   "-max_len=" + std::to_string(CollectorOptions{}.maxBatchBytes));
  for (std::string& argument : arguments) argumentPointers.push_back(argument.data());
  argumentPointers.push_back(nullptr);
  *argc = static_cast<int>(arguments.size());
  *argv = argumentPointers.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CollectorFixture& fixture = CollectorFixture::Get();
  const std::string body(quillfen::fuzz::AsText(data, size));
  const ServerResponse answer = fixture.Call("POST", "/v1/batch", body);
  Check(answer.status == 200 || answer.status == 400, "a batch is taken or refused with 400");
  ParsedAnswer(answer);

  const JsonValue listing = ParsedAnswer(fixture.Call("GET", "/v1/events"));
  const JsonValue::Array& events = listing.Find("events")->AsArray();
  if (answer.status == 400) {
    Check(events.empty(), "a refused batch stores nothing");
  } else {
    // The batch was an object with an array of objects, each with a text messageId.
    const JsonValue batch = ParseJson(body);
    std::set<std::string> ids;
    for (const JsonValue& event : batch.Find("batch")->AsArray()) {
      ids.insert(event.Find("messageId")->AsString());
    }
    Check(events.size() == ids.size(), "every distinct message id is held once");
    for (const JsonValue& listed : events) {
      Check(ids.contains(listed.Find("event")->Find("messageId")->AsString()),
            "only the batch's events are held");
    }
  }
  Check(fixture.Call("GET", "/").status == 200, "the page shows what is held");
  Check(fixture.Call("POST", "/control/clear").status == 200, "the store clears");
  return 0;
}
