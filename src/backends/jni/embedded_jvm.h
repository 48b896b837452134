#pragma once
// The process's Java VM, started in-process from the JDK's libjvm on the thread that makes it,
// which stays attached to the VM until the VM is destroyed with this object.
//   backends::EmbeddedJvm jvm({"-Xcheck:jni"});  JNIEnv* env = jvm.env();

#include <jni.h>

#include <string>
#include <vector>

namespace quillfen::backends {

// What every VM of the app runs with, and why:
// -Xrs: Ctrl-C, SIGTERM and SIGHUP stay the host's (the VM still uses SIGSEGV on purpose);
// -XX:-UsePerfData: no hsperfdata file in the system's temporary folder;
// -XX:+DisableAttachMechanism: no attach socket and listener thread, so no other process drives
//   the app's VM (with -Xrs the listener would otherwise start at once);
// -XX:+UseSerialGC -Xmx64m -XX:TieredStopAtLevel=1 -XX:CICompilerCount=1: the stand-ins are
//   small, so the collector runs on the VM thread, in a small heap, and one thread compiles with
//   the quick compiler.
// The VM's own threads, named by it: "VM Thread" (safepoints and collections), one "C1
// CompilerThread" (woken by methods that grow hot), "Reference Handler", "Finalizer" and
// "Common-Cleaner" (woken by what a collection finds), "Service Thread", "Notification Thread"
// and "Sweeper thread" (woken by the VM), and "Monitor Deflation" and "VM Periodic Task Thread",
// which wake on timers of the VM's own.
inline constexpr const char* kJvmBaseOptions[] = {
    "-Xrs",
    "-XX:-UsePerfData",
    "-XX:+DisableAttachMechanism",
    "-Xmx64m",
    "-XX:+UseSerialGC",
    "-XX:TieredStopAtLevel=1",
    "-XX:CICompilerCount=1",
};

// One per process: a HotSpot VM cannot be started again once destroyed. The VM's own messages
// (CheckJNI's warnings among them) go to stderr and are kept for Messages().
class EmbeddedJvm {
 public:
  // `extraOptions` follow kJvmBaseOptions. Throws std::runtime_error when the VM does not start.
  explicit EmbeddedJvm(const std::vector<std::string>& extraOptions = {});
  // Destroys the VM, which detaches the thread that made it.
  ~EmbeddedJvm();
  EmbeddedJvm(const EmbeddedJvm&) = delete;
  EmbeddedJvm& operator=(const EmbeddedJvm&) = delete;

  JavaVM* vm() const { return vm_; }
  // The making thread's environment; only that thread may use it.
  JNIEnv* env() const { return env_; }

  // What the VM itself has printed since the last call, at most its last 64 KiB.
  static std::string TakeMessages();

 private:
  JavaVM* vm_ = nullptr;
  JNIEnv* env_ = nullptr;
};

}  // namespace quillfen::backends
