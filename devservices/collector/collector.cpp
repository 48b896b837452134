/*
 * Takes event batches over HTTP, hands them to the store and serves them back as JSON and as a
 * page, while a fault plan can make the batch path misbehave. A batch request first uses up its
 * share of the plan, then passes the key, size, JSON and shape checks, and reaches the store in
 * one call after the last of them. The plan is shared between requests under planMutex_, which is
 * released before a delay or a store call. Refusals on the batch path are counted and show up in
 * the listing and on the page.
 */
#include "collector/collector.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/html_text.h"
#include "platform/json.h"

namespace quillfen::devservices {
namespace {

constexpr int kDefaultListLimit = 10'000;
constexpr int kMaxListLimit = 100'000;
constexpr int kMaxWaitMs = 60'000;
constexpr int kPageEvents = 25;
// The listing puts each event one level deeper than its batch did, and must read back.
constexpr int kMaxBatchDepth = kMaxJsonDepth - 1;

std::string Base64(const std::string& text) {
  // Room for the NUL that EVP_EncodeBlock appends. The '=' padding stays, since the result is
  // compared with a whole Authorization header.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Takes plain digits only, so the result is never negative. Nine digits reach at most 999,999,999,
// which std::stoi can hold in a 32-bit int; longer text gives the fallback, not the maximum. With
// limit=250000 the listing gets 100,000.
int IntQuery(const ServerRequest& request, const std::string& name, int fallback, int max) {
  const std::string text = request.Query(name);
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return fallback;
  }
  return std::min(std::stoi(text), max);
}

JsonValue CountsJson(const CollectorCounts& counts) {
  return JsonValue::Object{{"events", counts.events},
                           {"duplicates", counts.duplicates},
                           {"batches", counts.batches},
                           {"refused", counts.refused}};
}

ServerResponse JsonAnswer(const JsonValue& document, int status = 200) {
  ServerResponse answer;
  answer.status = status;
  answer.body = WriteJson(document);
  return answer;
}

// How many levels the value nests, counted without recursion.
int Depth(const JsonValue& value) {
  int deepest = 0;
  // Arrays and objects count as levels, plain values do not: {"batch":[{"p":[]}]} is 4 deep. The
  // open values are kept on the heap, so deep nesting cannot exhaust the call stack.
  std::vector<std::pair<const JsonValue*, int>> open{{&value, 1}};
  while (!open.empty()) {
    // Copied out, not referenced, because pop_back destroys the element and emplace_back may move
    // the rest.
    const auto [at, depth] = open.back();
    open.pop_back();
    if (at->IsArray()) {
      deepest = std::max(deepest, depth);
      for (const JsonValue& item : at->AsArray()) open.emplace_back(&item, depth + 1);
    } else if (at->IsObject()) {
      deepest = std::max(deepest, depth);
      for (const auto& member : at->AsObject()) open.emplace_back(&member.second, depth + 1);
    }
  }
  return deepest;
}

// A member's text, or "" when it is missing or not text.
std::string TextMember(const JsonValue& object, const char* name) {
  const JsonValue* member = object.Find(name);
  return member != nullptr && member->IsString() ? member->AsString() : std::string();
}

}  // namespace

Collector::Collector(CollectorOptions options, const std::filesystem::path& dataFolder,
                     const WallClock& clock)
    : options_(std::move(options)), store_(dataFolder / "collector.sqlite3", clock) {}

// The handlers capture this, so the collector must outlive whatever still calls them.
void Collector::AddRoutes(Router& router) {
  router.Add("POST", options_.batchPath,
             [this](const ServerRequest& r) { return ReceiveBatch(r); });
  router.Add("GET", "/v1/events", [this](const ServerRequest& r) { return ListEvents(r); });
  router.Add("GET", "/", [this](const ServerRequest& r) { return Page(r); });
  router.Add("GET", "/control/faults", [this](const ServerRequest&) { return ShowPlan(); });
  router.Add("POST", "/control/faults", [this](const ServerRequest& r) { return SetPlan(r); });
  router.Add("POST", "/control/clear", [this](const ServerRequest&) {
    store_.Clear();
    return JsonAnswer(CountsJson(store_.Counts()));
  });
}

// Replaces the whole plan, including what was left of its counters. The mutex is not recursive, so
// neither this nor ShowPlan may be called with planMutex_ held.
void Collector::Plan(FaultPlan plan) {
  std::lock_guard lock(planMutex_);
  plan_ = plan;
}

bool Collector::Authorised(const ServerRequest& request) const {
  // The write key is the user name; the password is empty.
  return request.Header("authorization") == "Basic " + Base64(options_.writeKey + ":");
}

// Counts the request as refused before answering, planned failures included. SetPlan answers its
// errors through JsonError directly, so a bad plan does not change the count.
ServerResponse Collector::Refuse(int status, const std::string& message) {
  store_.CountRefused();
  ServerResponse answer = JsonError(status, message);
  if (status == 401) answer.headers.emplace_back("WWW-Authenticate", "Basic realm=\"collector\"");
  return answer;
}

// Planned faults come before the key check, so a request with a wrong key uses one up too. The
// size is checked before parsing to spare the work on an oversized body.
ServerResponse Collector::ReceiveBatch(const ServerRequest& request) {
  // The plan is taken in one step, so that each request uses up at most one planned fault.
  FaultPlan plan;
  bool fail = false;
  bool drop = false;
  {
    std::lock_guard lock(planMutex_);
    // Copied before the counters go down; the rest of the method uses this copy, so a plan set
    // during the delay does not affect a request already under way.
    plan = plan_;
    // Drops go before failures: with dropCount 1 and failCount 2, the first request is cut and the
    // next two fail. A failCount of -1 is never counted down, so it lasts until the plan is
    // replaced.
    if (plan_.dropCount > 0) {
      drop = true;
      --plan_.dropCount;
    } else if (plan_.failCount != 0) {
      fail = true;
      if (plan_.failCount > 0) --plan_.failCount;
    }
  }
  if (plan.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(plan.delayMs));
  ServerResponse cut;
  cut.dropConnection = true;
  // Cut here, a request is neither stored nor counted as refused. With dropAfterStoring it goes on
  // through the checks, and if one of them refuses it, that refusal is sent instead of a cut.
  if (drop && !plan.dropAfterStoring) return cut;
  if (fail) {
    ServerResponse answer = Refuse(plan.failStatus, "Planned failure");
    if (plan.retryAfterSeconds >= 0) {
      answer.headers.emplace_back("Retry-After", std::to_string(plan.retryAfterSeconds));
    }
    return answer;
  }
  if (!Authorised(request)) return Refuse(401, "Unknown write key");
  const std::size_t limit = plan.maxBatchBytes > 0 ? plan.maxBatchBytes : options_.maxBatchBytes;
  // The limit itself is still allowed; one byte more is refused.
  if (request.body.size() > limit) {
    return Refuse(413, "Batch larger than " + std::to_string(limit) + " bytes");
  }
  // The app's own reader: linear in the text, and it stops at the depth bound as it reads.
  JsonValue document;
  try {
    document = ParseJson(request.body);
  } catch (const quillfen::JsonError& e) {
    return Refuse(400, std::string("Batch is not JSON: ") + e.what());
  }
  const JsonValue* batch = document.Find("batch");
  if (batch == nullptr || !batch->IsArray()) return Refuse(400, "Batch has no \"batch\" array");
  // Measured on the whole document, not on each event, because the batch object and array account
  // for two levels above an event, where the listing has three.
  if (Depth(document) > kMaxBatchDepth) {
    return Refuse(400, "Batch nests deeper than " + std::to_string(kMaxBatchDepth) + " levels");
  }
  std::vector<ReceivedEvent> events;
  const JsonValue::Array& items = batch->AsArray();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const JsonValue& event = items[i];
    ReceivedEvent received{
        TextMember(event, "messageId"), TextMember(event, "type"), TextMember(event, "event"), {}};
    // One bad event refuses the whole batch. Nothing has been stored yet, as Store runs only after
    // the loop, so the sender can correct the batch and send it again without creating duplicates.
    if (received.messageId.empty() || received.type.empty()) {
      return Refuse(400, "Event " + std::to_string(i) + " has no messageId or no type");
    }
    // A screen event carries its title in "name", where other types use "event"; the page shows
    // whichever was taken.
    if (received.type == "screen") received.name = TextMember(event, "name");
    received.json = WriteJson(event);
    events.push_back(std::move(received));
  }
  store_.Store(events);
  // The events are already held, so a client that resends after this cut produces duplicates, just
  // as when a real answer is lost.
  if (drop) return cut;
  return JsonAnswer(JsonValue::Object{{"success", true}});
}

ServerResponse Collector::ListEvents(const ServerRequest& request) const {
  const int waitFor = IntQuery(request, "waitFor", 0, kMaxListLimit);
  // Without waitFor the listing answers at once. After a wait it lists whatever is held, even if
  // the timeout ran out first, so callers must check how many events they got.
  if (waitFor > 0) {
    store_.WaitForEvents(
        waitFor, std::chrono::milliseconds(IntQuery(request, "timeoutMs", 5000, kMaxWaitMs)));
  }
  // The cap of 1 << 30 is above anything nine digits can express, so it never changes the value.
  // The counts are read after this list, so an event arriving in between may be counted but not
  // listed.
  const auto events = store_.List(IntQuery(request, "after", 0, 1 << 30),
                                  IntQuery(request, "limit", kDefaultListLimit, kMaxListLimit));
  // Each event goes in as it was stored, already JSON text.
  std::string body = "{\"counts\":" + WriteJson(CountsJson(store_.Counts())) + ",\"events\":[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) body += ',';
    // The time goes through WriteJson for its quotes; the event is inserted unquoted because it is
    // a JSON value already.
    body += "{\"sequence\":" + std::to_string(events[i].sequence) +
            ",\"receivedAt\":" + WriteJson(JsonValue(events[i].receivedAt)) +
            ",\"event\":" + events[i].event.json + "}";
  }
  ServerResponse answer;
  answer.body = body + "]}";
  return answer;
}

ServerResponse Collector::Page(const ServerRequest&) const {
  const CollectorCounts counts = store_.Counts();
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
      "content=\"5\"><title>quillfen analytics collector</title><style>body{font-family:sans-serif}"
      "td,th{padding:2px 8px;text-align:left}</style></head><body>"
      "<h1>Analytics collector</h1><p>" +
      std::to_string(counts.events) + " events held, " + std::to_string(counts.duplicates) +
      " duplicates seen, " + std::to_string(counts.batches) + " batches accepted, " +
      std::to_string(counts.refused) +
      " requests refused.</p><h2>Latest events</h2><table><tr><th>#</th><th>received</th>"
      "<th>type</th><th>name</th><th>message id</th></tr>";
  for (const auto& stored : store_.Latest(kPageEvents)) {
    // Type, name and message id are text chosen by the sender, so they are escaped to show as text
    // and not act as markup.
    html += "<tr><td>" + std::to_string(stored.sequence) + "</td><td>" +
            EscapeHtml(stored.receivedAt) + "</td><td>" + EscapeHtml(stored.event.type) +
            "</td><td>" + EscapeHtml(stored.event.name) + "</td><td><code>" +
            EscapeHtml(stored.event.messageId) + "</code></td></tr>";
  }
  html += "</table><p>As JSON: <a href=\"/v1/events\">/v1/events</a></p></body></html>";
  ServerResponse answer;
  answer.contentType = "text/html; charset=utf-8";
  answer.body = std::move(html);
  return answer;
}

// Starts from a default plan, not the current one, so a member left out is reset: {"dropCount": 1}
// also ends a running failCount. Plan is called after the last check, which is why a refused
// request leaves the old plan in force.
ServerResponse Collector::SetPlan(const ServerRequest& request) {
  JsonValue document;
  try {
    document = ParseJson(request.body);
  } catch (const quillfen::JsonError& e) {
    return JsonError(400, std::string("Plan is not JSON: ") + e.what());
  }
  if (!document.IsObject()) return JsonError(400, "Plan is not an object");
  FaultPlan plan;
  // A whole number member must be a JSON integer that fits its field: a fraction or a number
  // out of range is no plan.
  const auto whole = [&document](const char* name, auto& field) {
    const JsonValue* member = document.Find(name);
    if (member == nullptr) return true;
    using Field = std::remove_reference_t<decltype(field)>;
    // The range follows the field's own type: -1 fits failCount but not the unsigned
    // maxBatchBytes.
    if (!member->IsInteger() || !std::in_range<Field>(member->AsInteger())) return false;
    field = static_cast<Field>(member->AsInteger());
    return true;
  };
  const JsonValue* dropAfterStoring = document.Find("dropAfterStoring");
  if (!whole("failStatus", plan.failStatus) || !whole("failCount", plan.failCount) ||
      !whole("retryAfterSeconds", plan.retryAfterSeconds) || !whole("delayMs", plan.delayMs) ||
      !whole("dropCount", plan.dropCount) || !whole("maxBatchBytes", plan.maxBatchBytes) ||
      (dropAfterStoring != nullptr && !dropAfterStoring->IsBool())) {
    return JsonError(400, "Plan member of the wrong kind");
  }
  if (dropAfterStoring != nullptr) plan.dropAfterStoring = dropAfterStoring->AsBool();
  if (plan.failStatus < 100 || plan.failStatus > 599)
    return JsonError(400, "failStatus is no status");
  Plan(plan);
  return ShowPlan();
}

// Shows the live plan, so failCount and dropCount are what remains, not what was first set.
ServerResponse Collector::ShowPlan() const {
  std::lock_guard lock(planMutex_);
  return JsonAnswer(JsonValue::Object{{"failStatus", plan_.failStatus},
                                      {"failCount", plan_.failCount},
                                      {"retryAfterSeconds", plan_.retryAfterSeconds},
                                      {"delayMs", plan_.delayMs},
                                      {"dropCount", plan_.dropCount},
                                      {"dropAfterStoring", plan_.dropAfterStoring},
                                      {"maxBatchBytes", plan_.maxBatchBytes}});
}

}  // namespace quillfen::devservices
