// A loopback token endpoint for the end-to-end scripts. It answers every POST with the given
// JSON body (200 on /auth/v1/token, 404 elsewhere), appends each POST's body as one line to
// FOLDER/grants before answering, and writes its port to FOLDER/port once it listens. It runs
// until SIGINT or SIGTERM.
// Usage: token_endpoint FOLDER ANSWER_JSON

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/loopback_server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER ANSWER_JSON\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string answer = argv[2];

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the server's threads start, so that they inherit the mask and only
  // sigwait below takes these signals.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  namespace ts = quillfen::test_support;
  const ts::LoopbackServer server([&](const ts::ReceivedRequest& request) {
    if (request.method != "POST") return ts::JsonReply(R"({"error":"method"})", 405);
    std::ofstream(folder / "grants", std::ios::app) << request.body << '\n';
    return ts::JsonReply(answer, request.Path() == "/auth/v1/token" ? 200 : 404);
  });

  // Written whole, then renamed, so a reader never sees a partial port.
  std::ofstream(folder / "port.tmp") << server.Port();
  std::filesystem::rename(folder / "port.tmp", folder / "port");

  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
