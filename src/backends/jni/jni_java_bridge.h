#pragma once
// The Java bridge on JNI: every call runs on the thread whose environment it was given, which
// stays attached to the VM for the bridge's life. Classes are made through the app's class
// loader, as on a phone, where FindClass from a native thread sees only the system's classes.
//   backends::JniJavaBridge bridge(env, activityClassLoader, log);

#include <jni.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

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
// A query runs on the bridge's query thread ("java-query", attached to the VM as a daemon from the
// first query on) while the calling thread waits for it up to `queryBound`: a provider that has
// not answered by then fails the query with JavaException, and its late answer is closed and
// released by that thread. While a query has not come back, the next one is refused.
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
  struct QueryWorker;
  struct Description {
    std::string text;
    std::string stackTrace;
  };

  void RequireNoPendingException() const;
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
  // Raises std::runtime_error past kMaxJavaTextUnits.
  std::string ReadJavaString(jstring text);
  std::string ReadJavaPrefix(jstring text, jsize maxUnits);

  JNIEnv* env_;
  Log& log_;
  std::chrono::milliseconds queryBound_;
  std::shared_ptr<QueryWorker> worker_;  // from the first query on
  std::thread queryThread_;
  jobject classLoader_ = nullptr;  // global
  jmethodID loadClass_ = nullptr;
  jmethodID toString_ = nullptr;
  jmethodID getStackTrace_ = nullptr;
};

}  // namespace quillfen::backends
