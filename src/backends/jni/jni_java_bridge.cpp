#include "backends/jni/jni_java_bridge.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "backends/jni/jni_text.h"
#include "platform/thread_name.h"

namespace quillfen::backends {
namespace {

// Of an exception's stack trace, the frames a description reads; the rest are counted.
constexpr jsize kMaxStackFrames = 64;
// ... and of each text in a description, this many UTF-16 units.
constexpr jsize kMaxDescribedUnits = 4096;
// What ExceptionDescribe logs of each, in bytes.
constexpr std::size_t kMaxLoggedDescriptionBytes = 4000;
// Every call takes at most this many local references at once.
constexpr jint kLocalFrameCapacity = 16;

// A handle is the reference itself, so the app's log lines show what the VM handed out.
jobject ObjectOf(JavaRef ref) {
  return reinterpret_cast<jobject>(ref.raw);  // NOLINT(performance-no-int-to-ptr)
}

JavaRef RefOf(jobject object) { return JavaRef{reinterpret_cast<std::intptr_t>(object)}; }

[[noreturn]] void RaiseNullPointer(const char* method) {
  throw JavaException(std::string("java.lang.NullPointerException: Attempt to invoke ") + method +
                          " on a null object reference",
                      "");
}

jstring NewJavaStringOn(JNIEnv* env, const std::string& text) {
  const std::u16string units = Utf16FromUtf8(text);
  return env->NewString(reinterpret_cast<const jchar*>(units.data()),
                        static_cast<jsize>(units.size()));
}

// ContentResolver.query with its arguments made on `env`; a Java exception stays pending.
jobject CallQuery(JNIEnv* env, jobject resolver, jobject uri, const ContentQuery& query) {
  const jclass type = env->GetObjectClass(resolver);
  const jmethodID method =
      env->GetMethodID(type, "query",
                       "(Landroid/net/Uri;[Ljava/lang/String;Ljava/lang/String;"
                       "[Ljava/lang/String;Ljava/lang/String;)"
                       "Landroid/database/Cursor;");
  if (method == nullptr) return nullptr;
  const auto text = [env](const std::optional<std::string>& value) -> jstring {
    return value && !env->ExceptionCheck() ? NewJavaStringOn(env, *value) : nullptr;
  };
  const auto texts = [env](const std::optional<std::vector<std::string>>& values) -> jobjectArray {
    if (!values || env->ExceptionCheck()) return nullptr;
    const jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) return nullptr;
    const jobjectArray array =
        env->NewObjectArray(static_cast<jsize>(values->size()), stringClass, nullptr);
    for (std::size_t i = 0; array != nullptr && i < values->size(); ++i) {
      const jstring element = NewJavaStringOn(env, (*values)[i]);
      if (element == nullptr) return nullptr;
      env->SetObjectArrayElement(array, static_cast<jsize>(i), element);
      env->DeleteLocalRef(element);
    }
    return array;
  };
  const jobjectArray projection = texts(query.projection);
  const jstring selection = text(query.selection);
  const jobjectArray selectionArgs = texts(query.selectionArgs);
  const jstring sortOrder = text(query.sortOrder);
  if (env->ExceptionCheck()) return nullptr;
  return env->CallObjectMethod(resolver, method, uri, projection, selection, selectionArgs,
                               sortOrder);
}

}  // namespace

// The query thread and what it shares with the bridge's thread, under `lock`; shared, so that a
// thread left inside a provider that never answers keeps it once the bridge has gone.
struct JniJavaBridge::QueryWorker {
  struct Job {
    jobject resolver;  // global, the query thread's own, like `uri`
    jobject uri;
    ContentQuery query;
  };

  std::mutex lock;
  std::condition_variable changed;
  std::optional<Job> job;       // handed over, until the query thread takes it
  bool busy = false;            // a query is handed over or inside the provider
  bool returned = false;        // the last query's answer waits to be taken
  bool abandoned = false;       // the waiting thread gave up on the query inside the provider
  bool attached = true;         // false once the thread could not attach to the VM
  bool stopping = false;        // the bridge is going
  jobject cursor = nullptr;     // global: the answer, once returned
  jthrowable thrown = nullptr;  // global: what the query threw, likewise

  void Run(JavaVM* vm) {
    NameThisThread("java-query");
    JNIEnv* env = nullptr;
    JavaVMAttachArgs args{JNI_VERSION_10, const_cast<char*>("java-query"), nullptr};
    // A daemon, so that the VM's end does not wait for a provider that never answers.
    const bool usable =
        vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) == JNI_OK;
    for (;;) {
      std::unique_lock guard(lock);
      changed.wait(guard, [this] { return job || stopping; });
      if (!job) break;
      const Job taken = std::move(*job);
      job.reset();
      guard.unlock();

      jobject answer = nullptr;
      jthrowable failure = nullptr;
      if (usable) Call(env, taken, answer, failure);

      guard.lock();
      busy = false;
      const bool late = std::exchange(abandoned, false);
      if (!late) {
        cursor = answer, thrown = failure, returned = true;
        attached = usable;
      }
      changed.notify_all();
      guard.unlock();
      if (late && usable) CloseLateAnswer(env, answer, failure);
    }
    if (usable) vm->DetachCurrentThread();
  }

  static void Call(JNIEnv* env, const Job& job, jobject& answer, jthrowable& failure) {
    if (env->PushLocalFrame(kLocalFrameCapacity) == JNI_OK) {
      const jobject local = CallQuery(env, job.resolver, job.uri, job.query);
      if (!env->ExceptionCheck() && local != nullptr) answer = env->NewGlobalRef(local);
      env->PopLocalFrame(nullptr);
    }
    if (const jthrowable pending = env->ExceptionOccurred()) {
      env->ExceptionClear();
      failure = static_cast<jthrowable>(env->NewGlobalRef(pending));
      env->DeleteLocalRef(pending);
    }
    env->DeleteGlobalRef(job.resolver);
    env->DeleteGlobalRef(job.uri);
  }

  // Nobody waits for this answer any more: the cursor is closed as its caller would have.
  static void CloseLateAnswer(JNIEnv* env, jobject answer, jthrowable failure) {
    if (answer != nullptr) {
      const jclass type = env->GetObjectClass(answer);
      const jmethodID close = env->GetMethodID(type, "close", "()V");
      if (close != nullptr) env->CallVoidMethod(answer, close);
      env->ExceptionClear();
      env->DeleteLocalRef(type);
      env->DeleteGlobalRef(answer);
    }
    if (failure != nullptr) env->DeleteGlobalRef(failure);
  }
};

// The local references a call makes live in a frame of their own, popped on every way out.
class JniJavaBridge::LocalFrame {
 public:
  explicit LocalFrame(JniJavaBridge& bridge) : env_(bridge.env_) {
    if (env_->PushLocalFrame(kLocalFrameCapacity) != JNI_OK) {
      bridge.RaiseIfThrown();
      throw std::runtime_error("Could not make a JNI local frame");
    }
  }
  ~LocalFrame() { env_->PopLocalFrame(nullptr); }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;

 private:
  JNIEnv* env_;
};

JniJavaBridge::JniJavaBridge(JNIEnv* env, jobject appClassLoader, Log& log,
                             std::chrono::milliseconds queryBound)
    : env_(env), log_(log), queryBound_(queryBound) {
  RequireNoPendingException();
  // The system's classes are found by FindClass from any thread; only the app's need the loader.
  // Throwable's methods come first: describing any later failure needs them.
  const jclass throwable = env_->FindClass("java/lang/Throwable");
  toString_ = throwable == nullptr
                  ? nullptr
                  : env_->GetMethodID(throwable, "toString", "()Ljava/lang/String;");
  getStackTrace_ = toString_ == nullptr ? nullptr
                                        : env_->GetMethodID(throwable, "getStackTrace",
                                                            "()[Ljava/lang/StackTraceElement;");
  env_->DeleteLocalRef(throwable);
  if (getStackTrace_ == nullptr) {
    env_->ExceptionClear();
    throw std::runtime_error("The Java VM has no java.lang.Throwable to describe exceptions with");
  }
  LocalFrame frame(*this);
  const jclass loaderClass = env_->GetObjectClass(appClassLoader);
  loadClass_ = env_->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  RaiseIfThrown();
  classLoader_ = env_->NewGlobalRef(appClassLoader);
  if (classLoader_ == nullptr) {
    RaiseIfThrown();
    throw std::runtime_error("Could not keep the app's class loader");
  }
}

JniJavaBridge::~JniJavaBridge() {
  if (worker_) {
    bool inProvider = false;
    {
      const std::lock_guard guard(worker_->lock);
      worker_->stopping = true;
      inProvider = worker_->busy;
      worker_->changed.notify_all();
    }
    // A thread inside a provider that never answers would hold the quit: it ends with the process.
    if (inProvider) {
      queryThread_.detach();
    } else {
      queryThread_.join();
    }
  }
  env_->DeleteGlobalRef(classLoader_);
}

void JniJavaBridge::RequireNoPendingException() const {
  if (env_->ExceptionCheck()) {
    throw std::logic_error(
        "A Java exception is pending on this thread: it is cleared before the next bridge call");
  }
}

void JniJavaBridge::RaiseIfThrown() {
  const jthrowable exception = env_->ExceptionOccurred();
  if (exception == nullptr) return;
  env_->ExceptionClear();
  Description description = Describe(exception);
  env_->DeleteLocalRef(exception);
  throw JavaException(description.text, std::move(description.stackTrace));
}

JniJavaBridge::Description JniJavaBridge::Describe(jthrowable exception) {
  // Reading may itself fail (out of memory): that failure is dropped and its part left short.
  const auto failed = [this] {
    if (!env_->ExceptionCheck()) return false;
    env_->ExceptionClear();
    return true;
  };
  Description description{"java.lang.Throwable", ""};
  if (env_->PushLocalFrame(kLocalFrameCapacity) != JNI_OK) {
    failed();
    return description;
  }
  const auto text = static_cast<jstring>(env_->CallObjectMethod(exception, toString_));
  if (!failed() && text != nullptr) description.text = ReadJavaPrefix(text, kMaxDescribedUnits);
  const auto frames = static_cast<jobjectArray>(env_->CallObjectMethod(exception, getStackTrace_));
  const jclass elementClass =
      failed() || frames == nullptr ? nullptr : env_->FindClass("java/lang/StackTraceElement");
  const jmethodID elementToString =
      failed() || elementClass == nullptr
          ? nullptr
          : env_->GetMethodID(elementClass, "toString", "()Ljava/lang/String;");
  const jsize count = failed() || elementToString == nullptr ? 0 : env_->GetArrayLength(frames);
  for (jsize i = 0; i < count; ++i) {
    if (i == kMaxStackFrames) {
      description.stackTrace += "\n\t... " + std::to_string(count - i) + " more";
      break;
    }
    const jobject element = env_->GetObjectArrayElement(frames, i);
    if (failed()) break;
    const auto line = static_cast<jstring>(env_->CallObjectMethod(element, elementToString));
    if (!failed() && line != nullptr) {
      if (!description.stackTrace.empty()) description.stackTrace += "\n";
      description.stackTrace += "\tat " + ReadJavaPrefix(line, kMaxDescribedUnits);
    }
    env_->DeleteLocalRef(line);
    env_->DeleteLocalRef(element);
  }
  env_->PopLocalFrame(nullptr);
  return description;
}

JavaRef JniJavaBridge::Keep(jobject local) {
  if (local == nullptr) return {};
  const jobject global = env_->NewGlobalRef(local);
  if (global == nullptr) {
    RaiseIfThrown();
    throw std::runtime_error("Could not keep a Java reference");
  }
  return RefOf(global);
}

jobject JniJavaBridge::Target(JavaRef ref, const char* method) const {
  if (ref.IsNull()) RaiseNullPointer(method);
  return ObjectOf(ref);
}

jmethodID JniJavaBridge::MethodOf(jobject object, const char* name, const char* signature) {
  const jclass type = env_->GetObjectClass(object);
  const jmethodID method = env_->GetMethodID(type, name, signature);
  RaiseIfThrown();
  env_->DeleteLocalRef(type);
  return method;
}

jstring JniJavaBridge::NewJavaString(const std::string& text) {
  const std::u16string units = Utf16FromUtf8(text);
  const jstring string = env_->NewString(reinterpret_cast<const jchar*>(units.data()),
                                         static_cast<jsize>(units.size()));
  RaiseIfThrown();
  return string;
}

std::string JniJavaBridge::ReadJavaPrefix(jstring text, jsize maxUnits) {
  const jsize length = std::min(env_->GetStringLength(text), maxUnits);
  std::u16string units(static_cast<std::size_t>(length), u'\0');
  env_->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(units.data()));
  return Utf8FromUtf16(units);
}

std::string JniJavaBridge::ReadJavaString(jstring text) {
  const jsize length = env_->GetStringLength(text);
  if (length > kMaxJavaTextUnits) {
    throw std::runtime_error("A text from Java of " + std::to_string(length) +
                             " characters is longer than the bridge reads");
  }
  return ReadJavaPrefix(text, length);
}

JavaRef JniJavaBridge::FindClass(const std::string& qualifiedName) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const jstring name = NewJavaString(qualifiedName);
  const jobject type = env_->CallObjectMethod(classLoader_, loadClass_, name);
  RaiseIfThrown();
  return Keep(type);
}

JavaRef JniJavaBridge::CurrentActivity(JavaRef playerClass) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const auto type = static_cast<jclass>(Target(playerClass, "static field 'currentActivity'"));
  const jfieldID field = env_->GetStaticFieldID(type, "currentActivity", "Landroid/app/Activity;");
  RaiseIfThrown();
  const jobject activity = env_->GetStaticObjectField(type, field);
  RaiseIfThrown();
  return Keep(activity);
}

JavaRef JniJavaBridge::GetContentResolver(JavaRef activity) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const jobject target = Target(
      activity,
      "virtual method 'android.content.ContentResolver android.app.Activity.getContentResolver()'");
  const jmethodID method =
      MethodOf(target, "getContentResolver", "()Landroid/content/ContentResolver;");
  const jobject resolver = env_->CallObjectMethod(target, method);
  RaiseIfThrown();
  return Keep(resolver);
}

JavaRef JniJavaBridge::ParseUri(JavaRef uriClass, const std::string& text) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const auto type = static_cast<jclass>(Target(uriClass, "static method 'parse'"));
  const jmethodID parse =
      env_->GetStaticMethodID(type, "parse", "(Ljava/lang/String;)Landroid/net/Uri;");
  RaiseIfThrown();
  const jstring string = NewJavaString(text);
  const jobject uri = env_->CallStaticObjectMethod(type, parse, string);
  RaiseIfThrown();
  return Keep(uri);
}

JavaRef JniJavaBridge::Query(JavaRef contentResolver, JavaRef uri, const ContentQuery& query) {
  RequireNoPendingException();
  const jobject resolver =
      Target(contentResolver,
             "virtual method 'android.database.Cursor android.content.ContentResolver.query(...)'");
  if (!worker_) {
    JavaVM* vm = nullptr;
    if (env_->GetJavaVM(&vm) != JNI_OK) throw std::runtime_error("Could not reach the Java VM");
    auto worker = std::make_shared<QueryWorker>();
    queryThread_ = std::thread([vm, worker] { worker->Run(vm); });
    worker_ = std::move(worker);
  }
  {
    const std::lock_guard guard(worker_->lock);
    if (worker_->busy) {
      throw JavaException("The content provider has not answered an earlier query yet", "");
    }
  }
  // The query thread's own references: the caller may release its own before a late answer.
  const JavaRef ownResolver = Keep(resolver);
  JavaRef ownUri;
  try {
    ownUri = Keep(ObjectOf(uri));
  } catch (...) {
    Release(ownResolver);
    throw;
  }
  jobject cursor = nullptr;
  jthrowable thrown = nullptr;
  {
    std::unique_lock guard(worker_->lock);
    worker_->job = QueryWorker::Job{ObjectOf(ownResolver), ObjectOf(ownUri), query};
    worker_->busy = true;
    worker_->changed.notify_all();
    if (!worker_->changed.wait_for(guard, queryBound_, [this] { return worker_->returned; })) {
      worker_->abandoned = true;
      throw JavaException("The content provider did not answer the query within " +
                              std::to_string(queryBound_.count()) + " ms",
                          "");
    }
    worker_->returned = false;
    if (!worker_->attached) {
      // The query thread never used its references.
      Release(ownUri);
      Release(ownResolver);
      throw std::runtime_error("Could not attach a thread to the Java VM");
    }
    cursor = std::exchange(worker_->cursor, nullptr);
    thrown = std::exchange(worker_->thrown, nullptr);
  }
  if (thrown != nullptr) {
    const LocalFrame frame(*this);
    const jobject local = env_->NewLocalRef(thrown);
    env_->DeleteGlobalRef(thrown);
    env_->Throw(static_cast<jthrowable>(local));
    RaiseIfThrown();
  }
  return RefOf(cursor);
}

bool JniJavaBridge::CursorMoveToFirst(JavaRef cursor) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const jobject target =
      Target(cursor, "interface method 'boolean android.database.Cursor.moveToFirst()'");
  const jboolean moved = env_->CallBooleanMethod(target, MethodOf(target, "moveToFirst", "()Z"));
  RaiseIfThrown();
  return moved == JNI_TRUE;
}

std::optional<std::string> JniJavaBridge::CursorGetString(JavaRef cursor, int column) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const jobject target =
      Target(cursor, "interface method 'java.lang.String android.database.Cursor.getString(int)'");
  const auto text = static_cast<jstring>(env_->CallObjectMethod(
      target, MethodOf(target, "getString", "(I)Ljava/lang/String;"), static_cast<jint>(column)));
  RaiseIfThrown();
  if (text == nullptr) return std::nullopt;
  return ReadJavaString(text);
}

void JniJavaBridge::CursorClose(JavaRef cursor) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const jobject target = Target(cursor, "interface method 'void android.database.Cursor.close()'");
  env_->CallVoidMethod(target, MethodOf(target, "close", "()V"));
  RaiseIfThrown();
}

void JniJavaBridge::Release(JavaRef ref) noexcept {
  if (!ref.IsNull()) env_->DeleteGlobalRef(ObjectOf(ref));
}

JavaRef JniJavaBridge::ExceptionOccurred() { return RefOf(env_->ExceptionOccurred()); }

void JniJavaBridge::ExceptionDescribe() {
  const jthrowable exception = env_->ExceptionOccurred();
  if (exception == nullptr) return;
  // Its description is read with nothing pending, then it is raised again as it was.
  env_->ExceptionClear();
  const Description description = Describe(exception);
  std::string line = LogValue(description.text, kMaxLoggedDescriptionBytes);
  if (!description.stackTrace.empty())
    line += "\n" + LogValue(description.stackTrace, kMaxLoggedDescriptionBytes);
  log_.Warning(line);
  env_->Throw(exception);
  env_->DeleteLocalRef(exception);
}

void JniJavaBridge::ExceptionClear() { env_->ExceptionClear(); }

void JniJavaBridge::DeleteLocalRef(JavaRef ref) {
  if (!ref.IsNull()) env_->DeleteLocalRef(ObjectOf(ref));
}

}  // namespace quillfen::backends
