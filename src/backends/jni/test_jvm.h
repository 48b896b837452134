#pragma once
// For the tests: the process's one Java VM, run with CheckJNI, the stand-in device on it, and a
// census of the JNI references that native code holds, read through JVMTI's heap walk.
//   JNIEnv* env = testing::TestJvm().env();
//   const auto before = testing::CountJniRoots(env);  ...  EXPECT_EQ(CountJniRoots(env), before);

#include <jni.h>

#include <ostream>

#include "backends/jni/android_stand_ins.h"
#include "backends/jni/embedded_jvm.h"

namespace quillfen::backends::testing {

// Started with -Xcheck:jni on the first call, on the calling thread, which must be the one every
// later call comes from; it lives until the process ends.
EmbeddedJvm& TestJvm();
// The stand-ins of the build's jar on TestJvm(); each test starts it with its own answer.
AndroidStandIns& TestDevice();

struct JniRoots {
  int global = 0;  // JNI global references, the VM's own included
  int local = 0;   // JNI local references of every thread
  bool operator==(const JniRoots&) const = default;
};
JniRoots CountJniRoots(JNIEnv* env);
inline std::ostream& operator<<(std::ostream& out, const JniRoots& roots) {
  return out << roots.global << " global, " << roots.local << " local";
}

}  // namespace quillfen::backends::testing
