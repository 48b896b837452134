// GetRefreshToken, the silent sign-in's whole walk of the bridge (class, activity, resolver, Uri,
// query, cursor, release), through JNI on the in-process JVM beside the fake and the former
// C++ stand-in. "Token" reads the token file at each query, as the companion stand-in does;
// "EmptyToken" answers from memory, which leaves the bridge's own cost.
//   java_bridge_bench [--benchmark_filter=Jni]

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "account/android_silent_login.h"
#include "backends/desktop_bridge/desktop_java_bridge.h"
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
    const auto path = std::filesystem::temp_directory_path() /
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

void DesktopStandIn(benchmark::State& state, bool fromFile) {
  NullLog log;
  backends::DesktopProvider provider{.contentUri = kUri, .columns = {"refresh_token"}};
  if (fromFile) {
    provider.valueFile = TokenFile();
  } else {
    provider.rows = {{""}};
  }
  backends::DesktopJavaBridge bridge({.providers = {provider}}, log);
  Read(state, bridge, log);
}
void BM_CppStandIn_Token(benchmark::State& state) { DesktopStandIn(state, true); }
void BM_CppStandIn_EmptyToken(benchmark::State& state) { DesktopStandIn(state, false); }

void Jni(benchmark::State& state, backends::CompanionAnswer answer, bool standInBridge) {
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
void BM_Jni_Token(benchmark::State& state) { Jni(state, backends::CompanionAnswer::Token, false); }
void BM_Jni_EmptyToken(benchmark::State& state) {
  Jni(state, backends::CompanionAnswer::EmptyToken, false);
}
// The host's bridge: one more call per query, for the provider's deferred failure.
void BM_JniHost_Token(benchmark::State& state) {
  Jni(state, backends::CompanionAnswer::Token, true);
}

BENCHMARK(BM_Fake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CppStandIn_Token)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CppStandIn_EmptyToken)->Unit(benchmark::kMicrosecond);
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
