/*
 * Provides a process whose inherited descriptors can be examined from outside. The script
 * publishes its process id in a file and then becomes `sleep` by exec, which keeps that id. The
 * waiting side polls for the file, then for the sleep itself, and only then is the descriptor list
 * under /proc worth reading.
 */
#include "support/child_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace quillfen::testing {

namespace fs = std::filesystem;

void WriteChildProbe(const fs::path& script, const fs::path& pidFile) {
  // The id is written under another name and moved into place, so a reader of pidFile finds no
  // half-written number.
  const std::string temporary = pidFile.string() + ".tmp";
  std::ofstream(script) << "#!/bin/sh\necho $$ > '" << temporary << "' && mv '" << temporary
                        << "' '" << pidFile.string() << "'\nexec sleep 120\n";
  fs::permissions(script, fs::perms::owner_all);
}

pid_t WaitForChildProbe(const fs::path& pidFile) {
  using namespace std::chrono_literals;
  // Bounded polling: it only keeps a broken spawner from hanging the test.
  for (auto waited = 0ms; waited < 10s; waited += 5ms) {
    pid_t pid = -1;
    if (std::ifstream in(pidFile); in >> pid) {
      // Asleep, not merely exec'd: while the dynamic loader runs, `sleep` still holds
      // descriptors of its own (the loader's cache, the libraries).
      long call = -1;
      // The first field is the number of the system call the process is blocked in. A running
      // process shows a word instead, which fails to parse, and polling goes on.
      std::ifstream("/proc/" + std::to_string(pid) + "/syscall") >> call;
      if (call == SYS_clock_nanosleep || call == SYS_nanosleep) return pid;
    }
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

std::set<int> OpenDescriptors(pid_t pid) {
  std::set<int> descriptors;
  std::error_code error;
  // With the error code, a process that is already gone gives an empty set, not an exception.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    descriptors.insert(std::stoi(entry.path().filename().string()));
  }
  return descriptors;
}

InheritableListener::InheritableListener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    ::close(fd);
    return;
  }
  // Set only once the socket is listening, so a failed step above leaves fd() at -1.
  fd_ = fd;
}

InheritableListener::~InheritableListener() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quillfen::testing
