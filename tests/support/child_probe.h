#pragma once
// A stand-in child program for tests of the spawners: a script that records its process id
// and then waits, holding exactly the descriptors it was given, until it is killed; and a
// look at those descriptors from outside.
//   WriteChildProbe(dir / "probe", dir / "pid");  spawn it ...
//   const pid_t pid = WaitForChildProbe(dir / "pid");  OpenDescriptors(pid) ...

#include <sys/types.h>

#include <filesystem>
#include <set>

namespace quillfen::testing {

void WriteChildProbe(const std::filesystem::path& script, const std::filesystem::path& pidFile);

// The probe's process id once it sleeps (the script has been replaced by its wait, so no
// descriptor of the shell is left); -1 when that does not happen within 10 s.
pid_t WaitForChildProbe(const std::filesystem::path& pidFile);

// The descriptor numbers open in process `pid`, from /proc/<pid>/fd.
std::set<int> OpenDescriptors(pid_t pid);

// A loopback socket listening on a free port, opened without close-on-exec as a careless part
// of the app might: a child that kept it would keep the port from the app's next listener.
// Closed with the object; fd() is -1 when it could not be made.
class InheritableListener {
 public:
  InheritableListener();
  ~InheritableListener();
  InheritableListener(const InheritableListener&) = delete;
  InheritableListener& operator=(const InheritableListener&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace quillfen::testing
