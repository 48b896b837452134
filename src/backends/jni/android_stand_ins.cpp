#include "backends/jni/android_stand_ins.h"

#include <stdexcept>

#include "backends/jni/jni_text.h"
#include "platform/errors.h"

namespace quillfen::backends {
namespace {

// Takes the pending exception, if any, and raises its text form as std::runtime_error.
void RaiseIfThrown(JNIEnv* env, const std::string& what) {
  const jthrowable exception = env->ExceptionOccurred();
  if (exception == nullptr) return;
  // Cleared before anything is read from the exception: JNI allows very few calls while one is
  // pending.
  env->ExceptionClear();
  // Stays the text when toString cannot be found or itself throws.
  std::string text = "a Java exception";
  const jclass type = env->GetObjectClass(exception);
  const jmethodID toString = env->GetMethodID(type, "toString", "()Ljava/lang/String;");
  const auto description = toString == nullptr
                               ? nullptr
                               : static_cast<jstring>(env->CallObjectMethod(exception, toString));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
  } else if (description != nullptr) {
    // Bounds the message: a text of 10,000 UTF-16 units gives its first 4096.
    const jsize length = std::min<jsize>(env->GetStringLength(description), 4096);
    std::u16string units(static_cast<std::size_t>(length), u'\0');
    env->GetStringRegion(description, 0, length, reinterpret_cast<jchar*>(units.data()));
    text = Utf8FromUtf16(units);
  }
  // Freed by hand, because callers such as RaiseDeferredFailure have no Frame around them.
  env->DeleteLocalRef(description);
  env->DeleteLocalRef(type);
  env->DeleteLocalRef(exception);
  throw std::runtime_error("Could not " + what + ": " + text);
}

// Local references of one step, freed on every way out.
class Frame {
 public:
  // MakeClassLoader needs the most room, 13 references: five classes, two strings, and the file,
  // URI, URL, array, parent loader and new loader. When the push fails the constructor throws, so
  // the destructor does not pop a frame that was never made.
  explicit Frame(JNIEnv* env) : env_(env) {
    if (env_->PushLocalFrame(16) != JNI_OK) RaiseIfThrown(env_, "make a JNI local frame");
  }
  ~Frame() { env_->PopLocalFrame(nullptr); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

 private:
  JNIEnv* env_;
};

// Passes UTF-16 with its length, not NewStringUTF, which expects the VM's modified UTF-8 and stops
// at a zero byte. The result is a local reference, left to the caller's Frame.
jstring NewText(JNIEnv* env, const std::string& text) {
  const std::u16string units = Utf16FromUtf8(text);
  const jstring string = env->NewString(reinterpret_cast<const jchar*>(units.data()),
                                        static_cast<jsize>(units.size()));
  RaiseIfThrown(env, "make a Java string");
  return string;
}

// Never returns null. NewGlobalRef gives null for a null `local` as well as when memory runs out,
// and need not leave an exception, hence the second throw.
jobject Global(JNIEnv* env, jobject local, const std::string& what) {
  const jobject global = env->NewGlobalRef(local);
  if (global == nullptr) {
    RaiseIfThrown(env, what);
    throw std::runtime_error("Could not " + what);
  }
  return global;
}

// A class loader named "app" over the jar alone, whose parent is the platform's loader: it sees
// the Java platform and the jar, and nothing on the VM's class path.
jobject MakeClassLoader(JNIEnv* env, const std::filesystem::path& jar) {
  Frame frame(env);
  const std::string what = "load the Android stand-ins from " + jar.string();
  const jclass fileClass = env->FindClass("java/io/File");
  RaiseIfThrown(env, what);
  const jmethodID fileNew = env->GetMethodID(fileClass, "<init>", "(Ljava/lang/String;)V");
  const jmethodID toUri = env->GetMethodID(fileClass, "toURI", "()Ljava/net/URI;");
  const jclass uriClass = env->FindClass("java/net/URI");
  const jmethodID toUrl = env->GetMethodID(uriClass, "toURL", "()Ljava/net/URL;");
  const jclass urlClass = env->FindClass("java/net/URL");
  const jclass loaderClass = env->FindClass("java/lang/ClassLoader");
  const jmethodID platformLoader =
      env->GetStaticMethodID(loaderClass, "getPlatformClassLoader", "()Ljava/lang/ClassLoader;");
  const jclass urlLoaderClass = env->FindClass("java/net/URLClassLoader");
  const jmethodID urlLoaderNew = env->GetMethodID(
      urlLoaderClass, "<init>", "(Ljava/lang/String;[Ljava/net/URL;Ljava/lang/ClassLoader;)V");
  RaiseIfThrown(env, what);

  // The path goes through File and URI because toURI escapes what a URL cannot hold: a space in a
  // folder's name becomes %20.
  const jobject file = env->NewObject(fileClass, fileNew, NewText(env, jar.string()));
  RaiseIfThrown(env, what);
  const jobject uri = env->CallObjectMethod(file, toUri);
  RaiseIfThrown(env, what);
  const jobject url = env->CallObjectMethod(uri, toUrl);
  RaiseIfThrown(env, what);
  const jobjectArray urls = env->NewObjectArray(1, urlClass, url);
  RaiseIfThrown(env, what);
  const jobject parent = env->CallStaticObjectMethod(loaderClass, platformLoader);
  RaiseIfThrown(env, what);
  const jobject loader =
      env->NewObject(urlLoaderClass, urlLoaderNew, NewText(env, "app"), urls, parent);
  RaiseIfThrown(env, what);
  // Made global before the frame is popped, which frees the local reference to the loader.
  return Global(env, loader, what);
}

// Takes the name with dots, as ClassLoader.loadClass does, where JNI's own FindClass wants
// slashes. The result is a global reference that the caller owns.
jclass LoadClass(JNIEnv* env, jobject loader, const char* name) {
  Frame frame(env);
  const std::string what = std::string("load ") + name;
  const jclass loaderClass = env->GetObjectClass(loader);
  const jmethodID loadClass =
      env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  RaiseIfThrown(env, what);
  const jobject type = env->CallObjectMethod(loader, loadClass, NewText(env, name));
  RaiseIfThrown(env, what);
  return static_cast<jclass>(Global(env, type, what));
}

}  // namespace

AndroidStandIns::AndroidStandIns(JNIEnv* env, const std::filesystem::path& jar) : env_(env) {
  // Checked here because URLClassLoader accepts a missing jar without complaint, and the failure
  // would show only later as a class not found.
  if (!std::filesystem::is_regular_file(jar)) {
    throw IoError("The Android stand-ins' jar is missing: " + jar.string());
  }
  try {
    // The order matters: both classes come from the loader, and StaticMethod looks in standIns_.
    classLoader_ = MakeClassLoader(env_, jar);
    standIns_ = LoadClass(env_, classLoader_, "org.quillfen.standins.StandIns");
    census_ = LoadClass(env_, classLoader_, "org.quillfen.standins.Census");
    takeDeferred_ = StaticMethod("takeDeferredException", "()Ljava/lang/Throwable;");
  } catch (...) {
    // A constructor that throws gets no destructor call, so what was made so far is given back
    // here.
    DeleteReferences();
    throw;
  }
}

AndroidStandIns::~AndroidStandIns() { DeleteReferences(); }

// Copes with a construction that stopped halfway, where the later references are still null, and
// leaves all of them null. Needs the thread of env_ and a VM that still runs.
void AndroidStandIns::DeleteReferences() {
  for (jobject global :
       {static_cast<jobject>(census_), static_cast<jobject>(standIns_), classLoader_}) {
    if (global != nullptr) env_->DeleteGlobalRef(global);
  }
  census_ = standIns_ = nullptr;
  classLoader_ = nullptr;
}

// The ID stays valid while its class is loaded, which the global reference in standIns_ ensures;
// takeDeferred_ relies on that.
jmethodID AndroidStandIns::StaticMethod(const char* name, const char* signature) const {
  const jmethodID method = env_->GetStaticMethodID(standIns_, name, signature);
  RaiseIfThrown(env_, std::string("find StandIns.") + name);
  return method;
}

void AndroidStandIns::Start(const CompanionSettings& companion) {
  Frame frame(env_);
  const jmethodID start =
      StaticMethod("start", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;J)V");
  // The arguments follow the signature: three strings, then J, a 64-bit long. Variadic arguments
  // are not converted to the Java type, so the delay is cast: the default of 30 s goes over as
  // 30000.
  env_->CallStaticVoidMethod(standIns_, start, NewText(env_, companion.contentUri),
                             NewText(env_, std::string(CompanionAnswerName(companion.answer))),
                             NewText(env_, companion.tokenFile.string()),
                             static_cast<jlong>(companion.lateAnswerDelay.count()));
  RaiseIfThrown(env_, "start the Android stand-ins");
}

// Expects nothing pending on entry. Java hands the failure over as a plain return value, since
// throwing it there would make the call itself fail.
void AndroidStandIns::RaiseDeferredFailure() {
  const auto failure =
      static_cast<jthrowable>(env_->CallStaticObjectMethod(standIns_, takeDeferred_));
  // A failure of the reading itself becomes a C++ exception and is not left pending.
  RaiseIfThrown(env_, "read the provider's deferred failure");
  if (failure == nullptr) return;
  // From here the exception is pending until the caller clears it; a bridge call that requires
  // none pending throws std::logic_error before that.
  env_->Throw(failure);
  env_->DeleteLocalRef(failure);
}

// Opens no Frame, nor does ForgetMadeObjects: neither makes local references of its own, and
// RaiseIfThrown frees those it takes.
int AndroidStandIns::MadeObjectsStillHeld() {
  const jmethodID live = env_->GetStaticMethodID(census_, "liveAfterCollection", "()I");
  RaiseIfThrown(env_, "find Census.liveAfterCollection");
  const jint count = env_->CallStaticIntMethod(census_, live);
  RaiseIfThrown(env_, "count the stand-ins' objects");
  return count;
}

void AndroidStandIns::ForgetMadeObjects() {
  const jmethodID reset = env_->GetStaticMethodID(census_, "reset", "()V");
  RaiseIfThrown(env_, "find Census.reset");
  env_->CallStaticVoidMethod(census_, reset);
  RaiseIfThrown(env_, "reset the stand-ins' census");
}

// When the base query throws, the deferred failure is not asked for. Otherwise the caller may get
// both a cursor to release and a pending exception to clear.
JavaRef StandInJavaBridge::Query(JavaRef contentResolver, JavaRef uri, const ContentQuery& query) {
  const JavaRef cursor = JniJavaBridge::Query(contentResolver, uri, query);
  try {
    device_.RaiseDeferredFailure();
  } catch (...) {
    // The caller never receives this cursor, so its global reference would otherwise stay held.
    Release(cursor);
    throw;
  }
  return cursor;
}

}  // namespace quillfen::backends
