#pragma once
// The stand-in device on the desktop's Java VM: Java stand-ins of the Android classes the bridge
// calls (the player activity, Activity, Uri, ContentResolver, Cursor) and the companion app's
// credentials provider, loaded from their jar through a class loader of their own, not the VM's
// class path, so that FindClass from a native thread misses the app's classes as on a phone.
//   AndroidStandIns device(jvm.env(), jar);  device.Start({answer, contentUri, tokenFile});
//   StandInJavaBridge bridge(jvm.env(), device, log);

#include <jni.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "backends/jni/jni_java_bridge.h"
#include "platform/companion_answer.h"

namespace quillfen::backends {

struct CompanionSettings {
  CompanionAnswer answer = CompanionAnswer::Token;
  std::string contentUri;
  std::filesystem::path tokenFile;  // read at each query under Token, NoActivity and LateAnswer
  std::chrono::milliseconds lateAnswerDelay{30'000};  // how long a LateAnswer query takes
};

// The jar that the build puts next to the executables.
inline constexpr const char* kStandInsJarName = "quillfen-android-standins.jar";

// On the thread of `env` only. Failures raise std::runtime_error with the Java exception's text.
class AndroidStandIns {
 public:
  AndroidStandIns(JNIEnv* env, const std::filesystem::path& jar);
  ~AndroidStandIns();
  AndroidStandIns(const AndroidStandIns&) = delete;
  AndroidStandIns& operator=(const AndroidStandIns&) = delete;

  // Starts the player activity (none under NoActivity) and installs the companion's provider at
  // the content URI's authority (none under NoProvider), in place of what ran before.
  void Start(const CompanionSettings& companion);

  // The loader of the app's classes, as the activity's getClassLoader() gives it.
  jobject classLoader() const { return classLoader_; }

  // Raises the failure that the provider left for the caller of its last query, if any, as a
  // pending exception on this thread: only native code can leave one pending after a call.
  void RaiseDeferredFailure();

  // How many of the objects that queries made (Uris, cursors, the provider's exceptions) since
  // ForgetMadeObjects survive a full collection: each is held by a JNI reference not given back.
  int MadeObjectsStillHeld();
  void ForgetMadeObjects();

 private:
  jmethodID StaticMethod(const char* name, const char* signature) const;
  void DeleteReferences();

  JNIEnv* env_;
  jobject classLoader_ = nullptr;  // global
  jclass standIns_ = nullptr;      // global: org.quillfen.standins.StandIns
  jclass census_ = nullptr;        // global: org.quillfen.standins.Census
  jmethodID takeDeferred_ = nullptr;
};

// The JNI bridge on the stand-in device: the same calls, and after a query that answered, the
// provider's deferred failure left pending, as a binder's death reaches a caller on a phone.
class StandInJavaBridge : public JniJavaBridge {
 public:
  StandInJavaBridge(JNIEnv* env, AndroidStandIns& device, Log& log,
                    std::chrono::milliseconds queryBound = kQueryAnswerBound)
      : JniJavaBridge(env, device.classLoader(), log, queryBound), device_(device) {}

  JavaRef Query(JavaRef contentResolver, JavaRef uri, const ContentQuery& query) override;

 private:
  AndroidStandIns& device_;
};

}  // namespace quillfen::backends
