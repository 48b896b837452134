/*
 * Carries out the app's calls to Android's content classes through JNI, with global references as
 * the handles it gives out. Class, activity, resolver and URI lookups run on the caller's thread;
 * queries and cursor calls go to one provider thread, started at the first of them, and the caller
 * waits for a bounded time. A Java exception from these calls is cleared, described and raised as
 * JavaException, and they refuse to start while one is pending. The caller gives handles back with
 * Release, except the one from ExceptionOccurred, which is a local reference and goes to
 * DeleteLocalRef.
 */
#include "backends/jni/jni_java_bridge.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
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

// Raised in C++ only, with no stack trace and nothing pending in the VM. With "static method
// 'parse'" the text reads: java.lang.NullPointerException: Attempt to invoke static method 'parse'
// on a null object reference.
[[noreturn]] void RaiseNullPointer(const char* method) {
  throw JavaException(std::string("java.lang.NullPointerException: Attempt to invoke ") + method +
                          " on a null object reference",
                      "");
}

// For the provider thread: a failure returns null and stays pending, for ProviderWorker::Call to
// collect. NewJavaString raises a C++ exception instead, which would end the process if it left
// the thread's Run.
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
  // Null here means that the lookup left its exception pending.
  if (method == nullptr) return nullptr;
  const auto text = [env](const std::optional<std::string>& value) -> jstring {
    // An absent value becomes a Java null. Once one argument has failed, the later ones are
    // skipped, as JNI must not be asked for new objects while an exception is pending.
    return value && !env->ExceptionCheck() ? NewJavaStringOn(env, *value) : nullptr;
  };
  // An absent list becomes null, but an empty one becomes an array of length 0.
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
      // Freed in each round so that the count does not grow with the list: 40 columns would
      // otherwise hold 40 references in a frame meant for 16.
      env->DeleteLocalRef(element);
    }
    return array;
  };
  const jobjectArray projection = texts(query.projection);
  const jstring selection = text(query.selection);
  const jobjectArray selectionArgs = texts(query.selectionArgs);
  const jstring sortOrder = text(query.sortOrder);
  // A null argument may be an absent value or a failed one; only the pending exception tells them
  // apart.
  if (env->ExceptionCheck()) return nullptr;
  return env->CallObjectMethod(resolver, method, uri, projection, selection, selectionArgs,
                               sortOrder);
}

}  // namespace

// The provider thread and what it shares with the bridge's thread, under `lock`; shared, so that
// a thread left inside a provider that never answers keeps it once the bridge has gone.
// What a call gives back: the provider thread's until it returns, the waiting thread's after.
struct JniJavaBridge::ProviderAnswer {
  jobject object = nullptr;  // global
  bool flag = false;         // a boolean result, or whether a text came back
  jsize textLength = 0;
  std::u16string text;          // read only up to kMaxJavaTextUnits
  jthrowable thrown = nullptr;  // global: what the call threw
};

// One call at a time passes through these flags. The waiting thread sets `job` and `busy`; the
// provider thread empties `job`, works without the lock, then clears `busy` and either sets
// `returned` or, if the wait was given up, consumes `abandoned` and drops the answer. So an answer
// nobody waits for is never left for the next call to take.
struct JniJavaBridge::ProviderWorker {
  using Answer = ProviderAnswer;
  struct Job {
    std::vector<jobject> targets;  // global, the provider thread's own
    ProviderWork work;
    // Yes for a query, whose late cursor nobody else can close; No for the cursor calls, which
    // return no object.
    ShouldCloseLateAnswer closeLate;
  };

  std::mutex lock;
  std::condition_variable changed;
  std::optional<Job> job;  // handed over, until the provider thread takes it
  bool busy = false;       // a call is handed over or inside the provider
  bool returned = false;   // the last call's answer waits to be taken
  bool abandoned = false;  // the waiting thread gave up on the call inside the provider
  bool attached = true;    // false when the thread could not attach to the VM
  bool stopping = false;   // the bridge is going
  Answer answer;

  // The thread's whole life: attach, serve jobs until told to stop, detach. A JNIEnv belongs to
  // one thread, so the work gets this thread's own and not the bridge's.
  void Run(JavaVM* vm) {
    NameThisThread("java-query");
    JNIEnv* env = nullptr;
    JavaVMAttachArgs args{JNI_VERSION_10, const_cast<char*>("java-query"), nullptr};
    // A daemon, so that the VM's end does not wait for a provider that never answers.
    const bool usable =
        vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) == JNI_OK;
    {
      std::lock_guard guard(lock);
      // Written before the first job is taken, so whoever waits for that job's answer reads the
      // final value.
      attached = usable;
    }
    for (;;) {
      std::unique_lock guard(lock);
      changed.wait(guard, [this] { return job || stopping; });
      // A job is looked at before `stopping`, so one already handed over is still run and its
      // references freed.
      if (!job) break;
      const Job taken = std::move(*job);
      job.reset();
      // The lock is free during the call; otherwise the waiting thread could not wake at its
      // deadline, nor the destructor set `stopping`.
      guard.unlock();

      Answer result;
      // Without a VM the empty result is still handed back, which wakes the waiting thread to find
      // `attached` false.
      if (usable) Call(env, taken, result);

      guard.lock();
      busy = false;
      // Notifying before `returned` is set loses nothing: the lock is held until the next wait
      // releases it, and the woken thread tests the flag only after that.
      changed.notify_all();
      // Reset as it is read, so that the next call's answer is not dropped too.
      if (std::exchange(abandoned, false)) {
        guard.unlock();
        if (usable) DropLateAnswer(env, result, taken.closeLate);
        continue;
      }
      answer = std::move(result);
      returned = true;
    }
    if (usable) vm->DetachCurrentThread();
  }

  // Work reports through `result` or by leaving a Java exception pending. A frame that cannot be
  // pushed also leaves one, so the work is skipped and the failure still gets reported.
  static void Call(JNIEnv* env, const Job& job, Answer& result) {
    if (env->PushLocalFrame(kLocalFrameCapacity) == JNI_OK) {
      job.work(env, job.targets, result);
      env->PopLocalFrame(nullptr);
    }
    // A pending exception outlives the popped frame. Its local reference is freed by hand because
    // this thread does not return to Java between jobs, and it travels as a global one because
    // local references are valid on their own thread only.
    if (const jthrowable pending = env->ExceptionOccurred()) {
      env->ExceptionClear();
      result.thrown = static_cast<jthrowable>(env->NewGlobalRef(pending));
      env->DeleteLocalRef(pending);
    }
    // Frees the references made for this job, whether or not the work succeeded.
    for (const jobject target : job.targets) env->DeleteGlobalRef(target);
  }

  // Nobody waits for this answer any more: a cursor is closed as its caller would have.
  static void DropLateAnswer(JNIEnv* env, const Answer& late, ShouldCloseLateAnswer close) {
    if (late.object != nullptr) {
      if (close == ShouldCloseLateAnswer::Yes) {
        const jclass type = env->GetObjectClass(late.object);
        const jmethodID method = env->GetMethodID(type, "close", "()V");
        if (method != nullptr) env->CallVoidMethod(late.object, method);
        // Whatever the lookup or close() threw has no one to go to, and left pending it would
        // spoil the next job.
        env->ExceptionClear();
        env->DeleteLocalRef(type);
      }
      env->DeleteGlobalRef(late.object);
    }
    if (late.thrown != nullptr) env->DeleteGlobalRef(late.thrown);
  }
};

// The local references a call makes live in a frame of their own, popped on every way out.
class JniJavaBridge::LocalFrame {
 public:
  explicit LocalFrame(JniJavaBridge& bridge) : env_(bridge.env_) {
    // A failed push throws from the constructor, so the destructor does not pop the caller's frame
    // by mistake.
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
  // Each lookup runs only if the one before succeeded, so one check at the end covers all three.
  // RaiseIfThrown is of no use yet, since Describe needs these two methods.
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
  // Made last: a constructor that fails earlier has no global reference to give back, and its
  // destructor would not run.
  classLoader_ = env_->NewGlobalRef(appClassLoader);
  if (classLoader_ == nullptr) {
    RaiseIfThrown();
    throw std::runtime_error("Could not keep the app's class loader");
  }
}

// Still busy here means a call whose caller has already given up, since a call in time keeps the
// bridge's thread waiting. The detached thread holds its own share of the worker, drops the late
// answer, then sees `stopping` and ends.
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

// Guards the entry of calls into Java: JNI forbids most calls while an exception is pending, and
// RaiseIfThrown would blame an older failure on the new call.
void JniJavaBridge::RequireNoPendingException() const {
  if (env_->ExceptionCheck()) {
    throw std::logic_error(
        "A Java exception is pending on this thread: it is cleared before the next bridge call");
  }
}

void JniJavaBridge::RaiseIfThrown() {
  const jthrowable exception = env_->ExceptionOccurred();
  if (exception == nullptr) return;
  // Must come before Describe, which calls Java methods itself.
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
  // What is returned when nothing at all can be read.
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
  // A null from any earlier step ends up here as a count of 0, so the trace stays empty but the
  // text already read is kept.
  const jsize count = failed() || elementToString == nullptr ? 0 : env_->GetArrayLength(frames);
  for (jsize i = 0; i < count; ++i) {
    // A trace of 70 frames gives 64 lines and then "... 6 more"; one of exactly 64 ends without
    // that line.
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
    // Freed in each round, so a trace of 64 frames fits the frame's 16 references.
    env_->DeleteLocalRef(line);
    env_->DeleteLocalRef(element);
  }
  env_->PopLocalFrame(nullptr);
  return description;
}

// Turns a local reference into a handle that outlives the caller's frame and that the app must
// Release. A Java null becomes the null handle, not an error, so a null handle is a normal result.
JavaRef JniJavaBridge::Keep(jobject local) {
  if (local == nullptr) return {};
  const jobject global = env_->NewGlobalRef(local);
  if (global == nullptr) {
    RaiseIfThrown();
    throw std::runtime_error("Could not keep a Java reference");
  }
  return RefOf(global);
}

// Stops a null handle before it reaches JNI, where a null object is undefined behaviour and not an
// exception. `method` only words the message.
jobject JniJavaBridge::Target(JavaRef ref, const char* method) const {
  if (ref.IsNull()) RaiseNullPointer(method);
  return ObjectOf(ref);
}

// Looks the method up in the object's own class, so an inherited or overridden one is found. When
// it throws, `type` is left to the caller's LocalFrame.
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

// Copies at most maxUnits UTF-16 units, so a text of 5,000 units read with a limit of 4096 loses
// its last 904. GetStringRegion fills our buffer, so nothing is pinned in the VM that would need
// releasing.
std::string JniJavaBridge::ReadJavaPrefix(jstring text, jsize maxUnits) {
  const jsize length = std::min(env_->GetStringLength(text), maxUnits);
  std::u16string units(static_cast<std::size_t>(length), u'\0');
  env_->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(units.data()));
  return Utf8FromUtf16(units);
}

// Asks the app's own loader, since JNI's FindClass on a native thread sees only the system's
// classes. An unknown name raises JavaException, so a null handle does not stand for it.
JavaRef JniJavaBridge::FindClass(const std::string& qualifiedName) {
  RequireNoPendingException();
  LocalFrame frame(*this);
  const jstring name = NewJavaString(qualifiedName);
  const jobject type = env_->CallObjectMethod(classLoader_, loadClass_, name);
  RaiseIfThrown();
  return Keep(type);
}

// Gives the null handle while the static field is null; passed on to GetContentResolver, that
// raises the null-pointer JavaException.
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

// The class comes in as a handle from the caller, so the static method is looked up at each call
// and no ID is kept.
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

// Runs `work` on the provider thread and waits at most queryBound_. With a bound of 2 s and a
// provider that takes 30 s, the call throws after 2 s, further calls are refused at once until 30
// s, and from then on calls go through again. `what` only words the timeout's message.
JniJavaBridge::ProviderAnswer JniJavaBridge::CallOnProviderThread(
    const std::vector<jobject>& targets, const std::string& what, ShouldCloseLateAnswer closeLate,
    ProviderWork work) {
  if (!worker_) {
    JavaVM* vm = nullptr;
    if (env_->GetJavaVM(&vm) != JNI_OK) throw std::runtime_error("Could not reach the Java VM");
    auto worker = std::make_shared<ProviderWorker>();
    // The thread gets the worker and not `this`, since it may outlive the bridge. worker_ is set
    // after the thread has started, so a failed start leaves it empty and the next call tries
    // again.
    queryThread_ = std::thread([vm, worker] { worker->Run(vm); });
    worker_ = std::move(worker);
  }
  {
    const std::lock_guard guard(worker_->lock);
    // The bridge's thread waits out its own calls, so busy here means one that was given up. The
    // lock may be let go before the handover below, because only this function sets `busy`.
    if (worker_->busy) {
      throw JavaException("The content provider has not answered an earlier call yet", "");
    }
  }
  // The provider thread's own references: the caller may release its own before a late answer.
  std::vector<jobject> own;
  try {
    for (const jobject target : targets) own.push_back(ObjectOf(Keep(target)));
  } catch (...) {
    // No job has been handed over yet, so the references are still this thread's to free.
    for (const jobject target : own) env_->DeleteGlobalRef(target);
    throw;
  }
  ProviderAnswer answer;
  {
    std::unique_lock guard(worker_->lock);
    // From here the provider thread owns the references in `own`, and frees them in Call even
    // after a timeout.
    worker_->job = ProviderWorker::Job{own, std::move(work), closeLate};
    worker_->busy = true;
    worker_->changed.notify_all();
    if (!worker_->changed.wait_for(guard, queryBound_, [this] { return worker_->returned; })) {
      // Makes the provider thread drop the answer. The flag is set under the same lock hold in
      // which the wait found nothing, so an answer cannot slip in between.
      worker_->abandoned = true;
      throw JavaException("The content provider did not answer " + what + " within " +
                              std::to_string(queryBound_.count()) + " ms",
                          "");
    }
    // Reset for the next call, whose wait would otherwise end at once with an old answer.
    worker_->returned = false;
    answer = std::exchange(worker_->answer, {});
    if (!worker_->attached) {
      // The provider thread never used its references.
      for (const jobject target : own) env_->DeleteGlobalRef(target);
      throw std::runtime_error("Could not attach a thread to the Java VM");
    }
  }
  if (answer.thrown != nullptr) {
    if (answer.object != nullptr) env_->DeleteGlobalRef(answer.object);
    const LocalFrame frame(*this);
    // The exception came over from the other thread as a global reference; it is thrown again here
    // so that RaiseIfThrown clears, describes and raises it as for a direct call.
    const jobject local = env_->NewLocalRef(answer.thrown);
    env_->DeleteGlobalRef(answer.thrown);
    env_->Throw(static_cast<jthrowable>(local));
    RaiseIfThrown();
  }
  return answer;
}

// The returned handle is the global reference that the provider thread made, valid on any thread
// and the caller's to Release. A null cursor gives the null handle. Only the resolver is checked
// for null; a null `uri` is passed on to Java.
JavaRef JniJavaBridge::Query(JavaRef contentResolver, JavaRef uri, const ContentQuery& query) {
  RequireNoPendingException();
  const jobject resolver =
      Target(contentResolver,
             "virtual method 'android.database.Cursor android.content.ContentResolver.query(...)'");
  const auto answer = CallOnProviderThread(
      {resolver, ObjectOf(uri)}, "the query", ShouldCloseLateAnswer::Yes,
      [query](JNIEnv* env, const std::vector<jobject>& targets, ProviderAnswer& result) {
        const jobject cursor = CallQuery(env, targets[0], targets[1], query);
        if (!env->ExceptionCheck() && cursor != nullptr) result.object = env->NewGlobalRef(cursor);
      });
  return RefOf(answer.object);
}

// A cursor's calls may reach into the provider too (a phone's cursor fills its window from the
// provider's process), so they wait for it within the same bound.
bool JniJavaBridge::CursorMoveToFirst(JavaRef cursor) {
  RequireNoPendingException();
  const jobject target =
      Target(cursor, "interface method 'boolean android.database.Cursor.moveToFirst()'");
  return CallOnProviderThread(
             {target}, "cursor.moveToFirst", ShouldCloseLateAnswer::No,
             [](JNIEnv* env, const std::vector<jobject>& targets, ProviderAnswer& result) {
               const jclass type = env->GetObjectClass(targets[0]);
               const jmethodID method = env->GetMethodID(type, "moveToFirst", "()Z");
               // The missing method's exception is pending, and ProviderWorker::Call collects it
               // once the work returns.
               if (method == nullptr) return;
               result.flag = env->CallBooleanMethod(targets[0], method) == JNI_TRUE;
             })
      .flag;
}

// Gives nullopt for a Java null and an empty string for an empty text: `flag`, not the length,
// tells them apart.
std::optional<std::string> JniJavaBridge::CursorGetString(JavaRef cursor, int column) {
  RequireNoPendingException();
  const jobject target =
      Target(cursor, "interface method 'java.lang.String android.database.Cursor.getString(int)'");
  const auto answer = CallOnProviderThread(
      {target}, "cursor.getString", ShouldCloseLateAnswer::No,
      [column](JNIEnv* env, const std::vector<jobject>& targets, ProviderAnswer& result) {
        const jclass type = env->GetObjectClass(targets[0]);
        const jmethodID method = env->GetMethodID(type, "getString", "(I)Ljava/lang/String;");
        if (method == nullptr) return;
        const auto text = static_cast<jstring>(
            env->CallObjectMethod(targets[0], method, static_cast<jint>(column)));
        if (env->ExceptionCheck() || text == nullptr) return;
        result.flag = true;
        result.textLength = env->GetStringLength(text);
        // An oversized text is not copied; its length alone goes back, and the bridge's thread
        // raises the error, as a C++ exception must not leave the provider thread. A text of
        // exactly kMaxJavaTextUnits is still read.
        if (result.textLength > kMaxJavaTextUnits) return;
        result.text.resize(static_cast<std::size_t>(result.textLength));
        env->GetStringRegion(text, 0, result.textLength,
                             reinterpret_cast<jchar*>(result.text.data()));
      });
  if (!answer.flag) return std::nullopt;
  if (answer.textLength > kMaxJavaTextUnits) {
    throw std::runtime_error("A text from Java of " + std::to_string(answer.textLength) +
                             " characters is longer than the bridge reads");
  }
  return Utf8FromUtf16(answer.text);
}

// Closes the Java cursor but keeps the handle, which still needs Release.
void JniJavaBridge::CursorClose(JavaRef cursor) {
  RequireNoPendingException();
  const jobject target = Target(cursor, "interface method 'void android.database.Cursor.close()'");
  CallOnProviderThread({target}, "cursor.close", ShouldCloseLateAnswer::No,
                       [](JNIEnv* env, const std::vector<jobject>& targets, ProviderAnswer&) {
                         const jclass type = env->GetObjectClass(targets[0]);
                         const jmethodID method = env->GetMethodID(type, "close", "()V");
                         if (method != nullptr) env->CallVoidMethod(targets[0], method);
                       });
}

// Makes no check for a pending exception: deleting a reference is allowed then, and
// StandInJavaBridge::Query relies on it. Each handle may be released only once.
void JniJavaBridge::Release(JavaRef ref) noexcept {
  if (!ref.IsNull()) env_->DeleteGlobalRef(ObjectOf(ref));
}

// Leaves the exception pending; the handle is a fresh local reference, valid on this thread only.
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
  // Logged while nothing is pending; the text and the trace are cut separately, so a long text
  // does not push out the trace.
  log_.Warning(line);
  env_->Throw(exception);
  env_->DeleteLocalRef(exception);
}

// After this the calls that require no pending exception work again; with none pending it does
// nothing.
void JniJavaBridge::ExceptionClear() { env_->ExceptionClear(); }

void JniJavaBridge::DeleteLocalRef(JavaRef ref) {
  if (!ref.IsNull()) env_->DeleteLocalRef(ObjectOf(ref));
}

}  // namespace quillfen::backends
