// Time to read hostile 1 MB documents, the size bound of a network answer: many distinct
// members, one name repeated, all openings, one long string, and a token response for scale.
// Reading is linear, so each should take a few milliseconds; the bound set for them is 50 ms.
//   json_bench [--benchmark_filter=Members]

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "platform/json.h"

namespace {

using quillfen::JsonError;
using quillfen::ParseJson;

constexpr std::size_t kDocumentBytes = 1024 * 1024;

std::string ManyMembers() {
  std::string text = "{";
  for (int i = 0; text.size() < kDocumentBytes - 32; ++i) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  text.back() = '}';
  return text;
}

std::string RepeatedMember() {
  std::string text = "{";
  while (text.size() < kDocumentBytes - 16) text += "\"k\":1,";
  text.back() = '}';
  return text;
}

std::string LongString() { return "{\"k\":\"" + std::string(kDocumentBytes - 8, 'x') + "\"}"; }

std::string Openings() { return std::string(kDocumentBytes, '['); }

std::string TokenResponse() {
  return R"({"access_token":")" + std::string(900, 'a') +
         R"(","refresh":"r","expires_in":3600,"token_type":"Bearer","scope":"s",)"
         R"("country":"GB","account_id":"1234","profile_id":"5678"})";
}

void Read(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(ParseJson(text));
    } catch (const JsonError&) {
      // Refused documents count as read: the time to refuse is what is measured.
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_ManyMembers(benchmark::State& state) { Read(state, ManyMembers()); }
void BM_RepeatedMember(benchmark::State& state) { Read(state, RepeatedMember()); }
void BM_LongString(benchmark::State& state) { Read(state, LongString()); }
void BM_Openings(benchmark::State& state) { Read(state, Openings()); }
void BM_TokenResponse(benchmark::State& state) { Read(state, TokenResponse()); }

BENCHMARK(BM_ManyMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatedMember)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Openings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenResponse)->Unit(benchmark::kMicrosecond);

}  // namespace
