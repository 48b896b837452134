#include "backends/jni/test_jvm.h"

#include <jvmti.h>

#include <stdexcept>

// The sanitizers' settings for every test binary that runs the VM, whether ctest or a developer
// starts it. HotSpot uses SIGSEGV on purpose (implicit null checks, safepoint polls), so
// AddressSanitizer leaves that signal to it; and the VM keeps its own allocations (code blobs,
// method ids, metadata, the jar's inflaters) until the process ends, which LeakSanitizer would
// report, so what the JDK's own libraries allocate is not counted. ThreadSanitizer sees only the
// VM's calls into the C library (libjvm is not instrumented), not the atomics that order them,
// so it would report the VM's own lock-free queues: a race inside the JDK's libraries is not
// counted either. The app's own allocations and accesses are still checked.
// NOLINTBEGIN(bugprone-reserved-identifier): the sanitizers' own hook names.
extern "C" const char* __asan_default_options() { return "handle_segv=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:" QUILLFEN_JDK_LIBRARIES "\n"; }
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libjvm.so\nrace:" QUILLFEN_JDK_LIBRARIES "\n";
}
// NOLINTEND(bugprone-reserved-identifier)

namespace quillfen::backends::testing {
namespace {

// The calling thread's object carries this tag while the roots are counted, so that only its own
// local references count: the VM's other threads (the compiler, the reference handler) hold
// locals of their own from time to time.
constexpr jlong kCallingThreadTag = 1;

jint JNICALL CountRoot(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info, jlong,
                       jlong, jlong, jlong*, jlong*, jint, void* counts) {
  auto& roots = *static_cast<JniRoots*>(counts);
  if (kind == JVMTI_HEAP_REFERENCE_JNI_GLOBAL) ++roots.global;
  if (kind == JVMTI_HEAP_REFERENCE_JNI_LOCAL && info->jni_local.thread_tag == kCallingThreadTag) {
    ++roots.local;
  }
  return 0;  // only the roots: no object's own references are followed
}

}  // namespace

EmbeddedJvm& TestJvm() {
  // Never destroyed: a VM cannot start again in the same process, and tests of one binary share it.
  static EmbeddedJvm* const jvm = new EmbeddedJvm({"-Xcheck:jni"});
  return *jvm;
}

AndroidStandIns& TestDevice() {
  static AndroidStandIns* const device =
      new AndroidStandIns(TestJvm().env(), QUILLFEN_STANDINS_JAR);
  return *device;
}

JniRoots CountJniRoots(JNIEnv* env) {
  JavaVM* vm = nullptr;
  if (env->GetJavaVM(&vm) != JNI_OK) throw std::runtime_error("no Java VM");
  jvmtiEnv* jvmti = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK) {
    throw std::runtime_error("no JVMTI in this Java VM");
  }
  jvmtiCapabilities capabilities{};
  capabilities.can_tag_objects = 1;
  JniRoots roots;
  jvmtiHeapCallbacks callbacks{};
  callbacks.heap_reference_callback = &CountRoot;
  jthread self = nullptr;
  const bool tagged = jvmti->AddCapabilities(&capabilities) == JVMTI_ERROR_NONE &&
                      jvmti->GetCurrentThread(&self) == JVMTI_ERROR_NONE &&
                      jvmti->SetTag(self, kCallingThreadTag) == JVMTI_ERROR_NONE;
  if (self != nullptr) env->DeleteLocalRef(self);
  const bool counted = tagged && jvmti->FollowReferences(0, nullptr, nullptr, &callbacks, &roots) ==
                                     JVMTI_ERROR_NONE;
  jvmti->DisposeEnvironment();
  if (!counted) throw std::runtime_error("JVMTI could not walk the heap's roots");
  return roots;
}

}  // namespace quillfen::backends::testing
