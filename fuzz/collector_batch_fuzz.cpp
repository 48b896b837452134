// The analytics collector's batch reader on any body: a batch is taken whole or refused whole
// with 400, and what it took is listed again, each distinct message id once, as JSON that reads.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "collector/collector.h"
#include "fuzz_check.h"
#include "server/router.h"

using namespace quillfen::devservices;
using quillfen::fuzz::Check;
// Ordered, as the collector reads: of repeated members the same one counts.
using Json = nlohmann::ordered_json;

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
    collector_ = std::make_unique<Collector>(CollectorOptions{.writeKey = "key"}, folder_);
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
  std::unique_ptr<Collector> collector_;
  Router router_;
};

Json ParsedAnswer(const ServerResponse& answer) {
  Json document = Json::parse(answer.body, nullptr, false);
  Check(!document.is_discarded(), "an answer is JSON");
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CollectorFixture& fixture = CollectorFixture::Get();
  const ServerResponse answer =
      fixture.Call("POST", "/v1/batch", std::string(quillfen::fuzz::AsText(data, size)));
  Check(answer.status == 200 || answer.status == 400, "a batch is taken or refused with 400");
  ParsedAnswer(answer);

  const Json listing = ParsedAnswer(fixture.Call("GET", "/v1/events"));
  const Json& events = listing.at("events");
  if (answer.status == 400) {
    Check(events.empty(), "a refused batch stores nothing");
  } else {
    // The batch was an object with an array of objects, each with a text messageId.
    const Json batch = Json::parse(std::string(quillfen::fuzz::AsText(data, size)));
    std::set<std::string> ids;
    for (const Json& event : batch.at("batch"))
      ids.insert(event.at("messageId").get<std::string>());
    Check(events.size() == ids.size(), "every distinct message id is held once");
    for (const Json& listed : events) {
      Check(ids.contains(listed.at("event").at("messageId").get<std::string>()),
            "only the batch's events are held");
    }
  }
  Check(fixture.Call("GET", "/").status == 200, "the page shows what is held");
  Check(fixture.Call("POST", "/control/clear").status == 200, "the store clears");
  return 0;
}
