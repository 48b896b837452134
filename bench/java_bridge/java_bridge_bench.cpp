// GetRefreshToken, the silent sign-in's whole walk of the bridge (class, activity, resolver, Uri,
// query, cursor, release), through JNI on the in-process JVM beside the fake. "Token" reads the
// token file at each query, as the companion stand-in does; "EmptyToken" answers from memory,
// which leaves the bridge's own cost. The C++ desktop stand-in that JNI replaced, measured in
// the same run before it went (medians of 3, on a loaded 15-core machine): Fake 3.9 us,
// C++ stand-in 7.4 us with the token file and 0.61 us from memory; Jni 15.5 us and 6.8 us.
//   java_bridge_bench [--benchmark_filter=Jni]

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "account/android_silent_login.h"
#include "backends/jni/android_stand_ins.h"
#include "backends/jni/embedded_jvm.h"
#include "fakes/fake_java_bridge.h"

namespace {

using namespace quillfen;

constexpr const char* kUri = "content://com.ostravel.companion.credentials/refresh_token";

class NullLog : public Log {
 public:
  void Write(LogLevel, std::string_view) override {}
};

std::filesystem::path TokenFile() {
  static const std::filesystem::path file = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("java-bridge-bench-" + std::to_string(::getpid()));
    std::ofstream(path) << "rt-from-the-companion-4417\n";
    return path;
  }();
  return file;
}

backends::EmbeddedJvm& Jvm() {
  static auto* const jvm = new backends::EmbeddedJvm();
  return *jvm;
}

backends::AndroidStandIns& Device() {
  static auto* const device = new backends::AndroidStandIns(Jvm().env(), QUILLFEN_STANDINS_JAR);
  return *device;
}

void Read(benchmark::State& state, JavaBridge& bridge, Log& log) {
  AndroidSilentLogin::credentialsContentUri = kUri;
  for (auto _ : state) benchmark::DoNotOptimize(AndroidSilentLogin::GetRefreshToken(bridge, log));
  if (!AndroidSilentLogin::GetRefreshToken(bridge, log)) state.SkipWithError("no token");
}

void BM_Fake(benchmark::State& state) {
  NullLog log;
  fakes::FakeJavaBridge bridge;
  bridge.AddProvider(kUri,
                     {.columns = {"refresh_token"}, .rows = {{"rt-from-the-companion-4417"}}});
  Read(state, bridge, log);
}

void Jni(benchmark::State& state, CompanionAnswer answer, bool standInBridge) {
  NullLog log;
  Device().Start({.answer = answer, .contentUri = kUri, .tokenFile = TokenFile()});
  if (standInBridge) {
    backends::StandInJavaBridge bridge(Jvm().env(), Device(), log);
    Read(state, bridge, log);
  } else {
    backends::JniJavaBridge bridge(Jvm().env(), Device().classLoader(), log);
    Read(state, bridge, log);
  }
}
void BM_Jni_Token(benchmark::State& state) { Jni(state, CompanionAnswer::Token, false); }
void BM_Jni_EmptyToken(benchmark::State& state) { Jni(state, CompanionAnswer::EmptyToken, false); }
// The host's bridge: one more call per query, for the provider's deferred failure.
void BM_JniHost_Token(benchmark::State& state) { Jni(state, CompanionAnswer::Token, true); }

BENCHMARK(BM_Fake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Jni_Token)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Jni_EmptyToken)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JniHost_Token)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(TokenFile());
  return 0;
}
