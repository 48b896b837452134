#pragma once
// The Java bridge on JNI: every call runs on the thread whose environment it was given, which
// stays attached to the VM for the bridge's life. Classes are made through the app's class
// loader, as on a phone, where FindClass from a native thread sees only the system's classes.
//   backends::JniJavaBridge bridge(env, activityClassLoader, log);

#include <jni.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/java_bridge.h"
#include "platform/log.h"

namespace quillfen::backends {

// A text result longer than this (in UTF-16 units) is refused unread.
inline constexpr jsize kMaxJavaTextUnits = 1 << 20;
// How long the main thread waits for a content provider's answer: a phone's system tells the
// member that an app whose main thread has not answered for 5 s is not responding.
inline constexpr std::chrono::milliseconds kQueryAnswerBound{5000};

// Each reference handed out is a global reference (a local one on an attached native thread is
// never freed by itself), and its raw handle is the jobject's value; ExceptionOccurred gives a
// local one. Every call but the exception calls, Release and DeleteLocalRef first checks that
// no Java exception is pending and raises std::logic_error if one is, leaving it pending. A Java
// exception thrown inside a call is cleared and raised as JavaException. Each call keeps its
// local references in a frame of its own, so the thread's frame is as before once it returns.
// A query and the calls on its cursor run on the bridge's provider thread ("java-query", attached
// to the VM as a daemon from the first query on) while the calling thread waits for each up to
// `queryBound`: a provider that has not answered by then fails the call with JavaException, and
// a late cursor is closed and released by that thread. While a call has not come back, the next
// one is refused.
class JniJavaBridge : public JavaBridge {
 public:
  JniJavaBridge(JNIEnv* env, jobject appClassLoader, Log& log,
                std::chrono::milliseconds queryBound = kQueryAnswerBound);
  ~JniJavaBridge() override;
  JniJavaBridge(const JniJavaBridge&) = delete;
  JniJavaBridge& operator=(const JniJavaBridge&) = delete;

  // The app class loader's loadClass with the dotted name: ClassNotFoundException when unknown.
  JavaRef FindClass(const std::string& qualifiedName) override;
  JavaRef CurrentActivity(JavaRef playerClass) override;
  JavaRef GetContentResolver(JavaRef activity) override;
  JavaRef ParseUri(JavaRef uriClass, const std::string& text) override;
  JavaRef Query(JavaRef contentResolver, JavaRef uri, const ContentQuery& query) override;
  bool CursorMoveToFirst(JavaRef cursor) override;
  std::optional<std::string> CursorGetString(JavaRef cursor, int column) override;
  void CursorClose(JavaRef cursor) override;
  void Release(JavaRef ref) noexcept override;
  JavaRef ExceptionOccurred() override;
  // Logs the description and stack trace at warning level; the exception stays pending.
  void ExceptionDescribe() override;
  void ExceptionClear() override;
  void DeleteLocalRef(JavaRef ref) override;

 private:
  class LocalFrame;
  struct ProviderAnswer;
  struct ProviderWorker;
  enum class ShouldCloseLateAnswer { No, Yes };
  // Runs on the provider thread with global references of its own to the targets.
  using ProviderWork =
      std::function<void(JNIEnv*, const std::vector<jobject>& targets, ProviderAnswer&)>;
  struct Description {
    std::string text;
    std::string stackTrace;
  };

  void RequireNoPendingException() const;
  // Runs `work` on the provider thread and waits for it up to the bound; `what` names the call in
  // the failure's text. A Java exception that the work threw is raised here.
  ProviderAnswer CallOnProviderThread(const std::vector<jobject>& targets, const std::string& what,
                                      ShouldCloseLateAnswer closeLate, ProviderWork work);
  // Raises the exception that the last call threw, if any, cleared.
  void RaiseIfThrown();
  // Reads the exception's toString() and stack trace with no exception pending.
  Description Describe(jthrowable exception);
  // A global reference to `local` (null stays null).
  JavaRef Keep(jobject local);
  // The object behind a handle; NullPointerException naming `method` when it is null.
  jobject Target(JavaRef ref, const char* method) const;
  jmethodID MethodOf(jobject object, const char* name, const char* signature);
  jstring NewJavaString(const std::string& text);
  std::string ReadJavaPrefix(jstring text, jsize maxUnits);

  JNIEnv* env_;
  Log& log_;
  std::chrono::milliseconds queryBound_;
  std::shared_ptr<ProviderWorker> worker_;  // from the first query on
  std::thread queryThread_;
  jobject classLoader_ = nullptr;  // global
  jmethodID loadClass_ = nullptr;
  jmethodID toString_ = nullptr;
  jmethodID getStackTrace_ = nullptr;
};

}  // namespace quillfen::backends
